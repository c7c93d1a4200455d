/*
 * Turns stored scores into JSON ready to send: Row formats one score, Join strings the rows
 * together, and Publish pairs the array with a tag hashed from it. Load rebuilds the lists from
 * the storage, while Insert, which Merge also goes through, places one score and publishes its
 * list again. Two locks divide the work: write_mu_ puts the writers in a row, and mu_ guards
 * versions_ against readers. A writer takes write_mu_ before mu_; the opposite order in one method
 * could deadlock.
 */
#include "top_list.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "storage/score_record.h"
#include "validate.h"

namespace quelar::server {

std::string FormatRfc3339(std::int64_t date_us) {
  std::int64_t secs = date_us / 1'000'000;
  std::int64_t frac = date_us % 1'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative fraction, and a second is
  // borrowed to make it positive. For -1 the pair (0, -1) becomes (-1, 999999), printed as
  // 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

std::string ListTag(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest = Sha256(body);
  std::string tag = "\"";
  for (std::size_t i = 0; i < 16; ++i) {
    // Unsigned, because a negative char would shift to a negative index. Byte 0xA7 gives "a7", and
    // 16 bytes give 32 digits.
    auto b = static_cast<unsigned char>(digest[i]);
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag + "\"";
}

TopList::TopList(int size, const std::vector<std::string>& versions, bool proven_only)
    : size_(static_cast<std::size_t>(size)), proven_only_(proven_only) {
  // The subscript creates the version, so one that nobody has played already answers with "[]".
  for (const auto& v : versions) Publish(versions_[v]);
}

void TopList::Publish(Version& v) {
  // The array comes first, as the tag is hashed from it. Both are new strings, never edited ones,
  // so a reader still holding the old pointers keeps a whole list.
  v.json = Join(v.rows);
  v.tag = std::make_shared<const std::string>(ListTag(*v.json));
}

std::string TopList::Row(const storage::StoredScore& s) {
  nlohmann::ordered_json row = storage::ScoreRecordObject(s.points, s.hit, s.time_ns, s.name, s.version);
  row[storage::kDateKey] = FormatRfc3339(s.date_us);
  // A proven score tells where its replay is; others are written as they always were.
  if (s.proof == storage::kProven) {
    row[kVerifiedKey] = true;
    row[kIdKey] = s.id;
  }
  return storage::DumpJson(row);
}

std::shared_ptr<const std::string> TopList::Join(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += rows[i];
  }
  out += ']';
  return std::make_shared<const std::string>(std::move(out));
}

void TopList::Load(storage::Storage& storage) {
  std::lock_guard writing(write_mu_);
  std::map<std::string, Version, std::less<>> loaded;
  // versions_ is read without mu_ here: whoever changes it holds write_mu_ too. Readers get the
  // old lists while the storage is queried.
  for (const auto& [name, unused] : versions_) {
    Version v;
    v.entries = storage.TopScores(name, static_cast<int>(size_), proven_only_);
    for (const auto& e : v.entries) v.rows.push_back(Row(e));
    Publish(v);
    loaded.emplace(name, std::move(v));
  }
  std::unique_lock lock(mu_);
  versions_ = std::move(loaded);
}

void TopList::Merge(storage::Storage& storage) {
  std::vector<std::string> names;
  {
    // The names are copied and the lock released, because Insert takes mu_ exclusively and would
    // wait forever on a shared lock held here.
    std::shared_lock lock(mu_);
    for (const auto& [name, unused] : versions_) names.push_back(name);
  }
  for (const auto& name : names) {
    for (const auto& score : storage.TopScores(name, static_cast<int>(size_), proven_only_)) Insert(score);
  }
}

bool TopList::Has(std::string_view version) const {
  std::shared_lock lock(mu_);
  return versions_.find(version) != versions_.end();
}

void TopList::Insert(const storage::StoredScore& score) {
  std::lock_guard writing(write_mu_);
  std::unique_lock lock(mu_);
  auto it = versions_.find(score.version);
  if (it == versions_.end()) return;
  if (proven_only_ && score.proof != storage::kProven) return;
  Version& v = it->second;
  auto& e = v.entries;
  // The same score comes from this server's own submission, from the database's announcement and
  // from a re-read: it is listed once, with its proof as it last stood.
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i].id != score.id) continue;
    // An unproven copy counts as no news, so a late one cannot take back a verdict already
    // recorded.
    if (e[i].proof == score.proof || score.proof == storage::kUnproven) return;
    e[i].proof = score.proof;
    v.rows[i] = Row(e[i]);
    return Publish(v);
  }
  // The rank is the number of entries that stay above the score; on a tie the newcomer goes below.
  // With a size of 10, rank 9 is the last place and rank 10 is left out.
  auto rank = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), score, storage::RanksAbove) - e.begin());
  if (rank >= size_) return;
  storage::StoredScore kept = score;
  kept.replay.clear();  // read back from the storage when it is asked for
  e.insert(e.begin() + static_cast<std::ptrdiff_t>(rank), std::move(kept));
  // Made from score, since kept has been moved from. Rows and entries must change at the same
  // index, or a later proof update would rewrite the wrong row.
  v.rows.insert(v.rows.begin() + static_cast<std::ptrdiff_t>(rank), Row(score));
  if (e.size() > size_) {
    e.resize(size_);
    v.rows.resize(size_);
  }
  Publish(v);
}

bool TopList::WouldRank(const storage::StoredScore& score) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(score.version);
  if (it == versions_.end()) return false;
  const auto& e = it->second.entries;
  // The same search as in Insert, but without its proof test, so an unproven score gets an answer
  // even when the list shows proven ones only.
  return static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), score, storage::RanksAbove) - e.begin()) < size_;
}

bool TopList::ListsProven(std::int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& [name, v] : versions_)
    for (const auto& e : v.entries)
      if (e.id == id) return e.proof == storage::kProven;
  return false;
}

std::shared_ptr<const std::string> TopList::Json(std::string_view version) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(version);
  return it == versions_.end() ? nullptr : it->second.json;
}

std::pair<std::shared_ptr<const std::string>, std::shared_ptr<const std::string>> TopList::Listed(
    std::string_view version) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(version);
  if (it == versions_.end()) return {nullptr, nullptr};
  // Both pointers are copied under one lock; fetched by two calls, they could come from either
  // side of a Publish.
  return {it->second.json, it->second.tag};
}

std::vector<storage::StoredScore> TopList::Entries(const std::string& version) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find(version);
  return it == versions_.end() ? std::vector<storage::StoredScore>{} : it->second.entries;
}

}  // namespace quelar::server
