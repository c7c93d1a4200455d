#include "storage/pg_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quelar::storage::pg {

std::string AnnouncedRow(const StoredScore& s) {
  nlohmann::json row = {s.id, s.points, s.hit, s.time_ns, s.name, s.version, s.date_us, s.user_id};
  return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<StoredScore> ParseAnnouncement(const char* payload) {
  std::vector<StoredScore> out;
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& r : j) {
    if (!r.is_array() || r.size() != 8) continue;
    try {
      out.push_back(StoredScore{r[0].get<std::int64_t>(), r[1].get<std::int64_t>(), r[2].get<std::int64_t>(),
                                r[3].get<std::int64_t>(), r[4].get<std::string>(),  r[5].get<std::string>(),
                                r[6].get<std::int64_t>(), r[7].get<std::int64_t>()});
    } catch (const nlohmann::json::exception&) {
    }
  }
  return out;
}

Listener::Listener(const Connector& connector, Pool& pool, Reachability& reach, StorageEvents events)
    : connector_(connector), pool_(pool), reach_(reach), events_(std::move(events)) {
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw StorageError("postgresql: no eventfd for the listener");
  thread_ = std::thread([this] { Run(); });
}

Listener::~Listener() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  Wake();
  thread_.join();
  if (conn_) PQfinish(conn_);
  ::close(wake_);
}

void Listener::Announce(const StoredScore& s) {
  {
    std::lock_guard lock(mu_);
    if (queued_.size() >= kMaxQueued) return;  // the re-reads will carry the rest
    queued_.push_back(AnnouncedRow(s));
  }
  Wake();
}

void Listener::Run() {
  auto back_off = Clock::duration(kFirstBackOff);
  bool resync_pending = false;
  while (!Stopping(std::chrono::milliseconds(0))) {
    if (!conn_) {
      std::string error;
      auto tried = Clock::now();
      conn_ = Listen(&error);
      if (!conn_) {
        reach_.Report(false, error, tried);
        if (Stopping(back_off)) return;
        back_off = std::min<Clock::duration>(back_off * 2, kMaxBackOff);
        continue;
      }
      back_off = kFirstBackOff;
      pool_.Reachable();
      reach_.Report(true, "");
      resync_pending = events_.resync != nullptr;
    }
    // Until a re-read succeeds; it needs the pool, which may still be reconnecting.
    if (resync_pending) resync_pending = !Deliver([&] { events_.resync(); });
    pollfd p[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, 200) < 0) continue;
    std::uint64_t drained;
    while (::read(wake_, &drained, sizeof drained) > 0) {
    }
    if (!SendAnnouncements() || !PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = "postgresql: " + OneLine(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      pool_.Invalidate();
      reach_.Report(false, why);
      continue;
    }
    while (PGnotify* n = PQnotifies(conn_)) {
      auto scores = ParseAnnouncement(n->extra);
      PQfreemem(n);
      if (events_.score_added)
        for (const auto& score : scores) Deliver([&] { events_.score_added(score); });
    }
  }
}

bool Listener::SendAnnouncements() {
  std::vector<std::string> rows;
  {
    std::lock_guard lock(mu_);
    rows.swap(queued_);
  }
  for (std::size_t i = 0; i < rows.size();) {
    std::string payload = "[";
    for (; i < rows.size() && (payload.size() == 1 || payload.size() + rows[i].size() + 2 < kMaxPayload); ++i) {
      if (payload.size() > 1) payload += ',';
      payload += rows[i];
    }
    payload += ']';
    const char* values[] = {kChannel, payload.c_str()};
    PGresult* r = PQexecParams(conn_, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok && PQstatus(conn_) != CONNECTION_OK) return false;
  }
  return true;
}

void Listener::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

PGconn* Listener::Listen(std::string* error) {
  PGconn* c = connector_.Open(error);
  if (!c) return nullptr;
  PGresult* r = PQexec(c, (std::string("SET synchronous_commit = off; LISTEN ") + kChannel).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) {
    *error = "postgresql: " + OneLine(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  return c;
}

bool Listener::Stopping(Clock::duration wait) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, wait, [&] { return stop_; });
}

}  // namespace quelar::storage::pg
