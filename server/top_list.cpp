#include "top_list.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quelar::server {

std::string FormatRfc3339(std::int64_t date_us) {
  std::int64_t secs = date_us / 1'000'000;
  std::int64_t frac = date_us % 1'000'000;
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

TopList::TopList(int size)
    : size_(static_cast<std::size_t>(size)), empty_(std::make_shared<const std::string>("[]")) {}

bool TopList::Better(const StoredScore& a, const StoredScore& b) {
  if (a.points != b.points) return a.points > b.points;
  if (a.date_us != b.date_us) return a.date_us < b.date_us;
  return a.id < b.id;
}

std::shared_ptr<const std::string> TopList::Serialise(const std::vector<StoredScore>& entries) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& s : entries) {
    arr.push_back({{"points", s.points},
                   {"hit", s.hit},
                   {"time", s.time_ns},
                   {"name", s.name},
                   {"version", s.version},
                   {"date", FormatRfc3339(s.date_us)}});
  }
  // Names were checked as UTF-8 on the way in; replace rather than throw if a stored one is not.
  return std::make_shared<const std::string>(arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TopList::Load(Storage& storage) {
  std::map<std::string, Version, std::less<>> loaded;
  for (const auto& version : storage.Versions()) {
    Version v;
    v.entries = storage.TopScores(version, static_cast<int>(size_));
    v.json = Serialise(v.entries);
    loaded.emplace(version, std::move(v));
  }
  std::unique_lock lock(mu_);
  versions_ = std::move(loaded);
}

void TopList::Insert(const StoredScore& score) {
  std::unique_lock lock(mu_);
  Version& v = versions_[score.version];
  auto& e = v.entries;
  auto at = std::upper_bound(e.begin(), e.end(), score, Better);
  if (static_cast<std::size_t>(at - e.begin()) >= size_) {
    if (!v.json) v.json = Serialise(e);
    return;
  }
  e.insert(at, score);
  if (e.size() > size_) e.resize(size_);
  v.json = Serialise(e);
}

std::shared_ptr<const std::string> TopList::Json(const std::string& version) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(version);
  if (it == versions_.end() || !it->second.json) return empty_;
  return it->second.json;
}

std::vector<StoredScore> TopList::Entries(const std::string& version) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(version);
  return it == versions_.end() ? std::vector<StoredScore>{} : it->second.entries;
}

}  // namespace quelar::server
