/*
 * Runs the thread that owns the LISTENing connection and trades score ids with the other instances
 * through it. Announce queues a committed id under the mutex and wakes the thread through an
 * eventfd; the thread then sends the queue, collects what has arrived and hands it to the server's
 * callbacks. Arriving ids are read back as rows over the pool, so the thread's own connection is
 * kept for notifications. That connection belongs to the thread alone until the destructor has
 * joined it. Losing it invalidates the pool, and a new one starts with a full re-read.
 */
#include "storage/pg_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quelar::storage::pg {

std::string AnnouncedRow(const StoredScore& s) { return std::to_string(s.id); }

std::vector<std::int64_t> ParseAnnouncement(const char* payload) {
  std::vector<std::int64_t> out;
  // Parsing with exceptions off turns bad JSON into a value that is no array, so the payload
  // "changed" simply yields no ids.
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& id : j) {
    if (out.size() >= kMaxAnnouncedIds) break;
    // Negative numbers, fractions and strings are skipped; the upper bound keeps the cast to a
    // signed id from wrapping.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      out.push_back(static_cast<std::int64_t>(id.get<std::uint64_t>()));
  }
  return out;
}

namespace {

// Only PostgreSQL reads an array parameter, so this one statement is not in the shared table.
constexpr const char* kScoresById =
    "SELECT id, points, hit, time_ns, name, version, date_us, user_id FROM scores WHERE id = ANY($1::bigint[])";

}  // namespace

Listener::Listener(const Connector& connector, Pool& pool, Reachability& reach, StorageEvents events)
    : connector_(connector), pool_(pool), reach_(reach), events_(std::move(events)) {
  // Non-blocking, because Run drains it in a loop that ends when a read finds nothing left.
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw StorageError("postgresql: no eventfd for the listener");
  thread_ = std::thread([this] { Run(); });
}

std::vector<StoredScore> Listener::ReadScores(const std::vector<std::int64_t>& ids) {
  // Builds PostgreSQL's array literal, {12,13} for two ids, so that one prepared statement serves
  // a list of any length.
  std::string array = "{";
  for (auto id : ids) array += (array.size() > 1 ? "," : "") + std::to_string(id);
  array += "}";
  return pool_.With([&](Connection& c) {
    auto r = c.Run(kScoresById, {array});
    std::vector<StoredScore> out;
    for (int i = 0; i < r.Rows(); ++i)
      out.push_back(StoredScore{r.Int(i, 0), r.Int(i, 1), r.Int(i, 2), r.Int(i, 3), r.Text(i, 4), r.Text(i, 5),
                                r.Int(i, 6), r.Int(i, 7)});
    return out;
  });
}

Listener::~Listener() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The condition variable only ends a back-off pause; a thread sitting in poll needs the eventfd.
  // The descriptor is closed after the join because the thread still uses it.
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
      reach_.Report(true, "", tried);
      // LISTEN is already in force here, so a score committed during the re-read is still
      // announced; re-reading first would leave a gap.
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
      // The message is copied before PQfinish frees the connection that holds it.
      std::string why = "postgresql: " + OneLine(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      pool_.Invalidate();
      reach_.Report(false, why);
      continue;
    }
    std::vector<std::int64_t> ids;
    bool changed = false;
    while (PGnotify* n = PQnotifies(conn_)) {
      if (std::string(n->extra) == kChanged) changed = true;
      for (auto id : ParseAnnouncement(n->extra))
        if (ids.size() < kMaxAnnouncedIds) ids.push_back(id);
      PQfreemem(n);
    }
    if (changed && events_.changed) Deliver([&] { events_.changed(); });
    // A read that fails (the pool reconnecting) loses these; the re-reads bring them.
    if (!ids.empty() && events_.score_added)
      Deliver([&] {
        for (const auto& score : ReadScores(ids)) events_.score_added(score);
      });
  }
}

bool Listener::SendAnnouncements() {
  std::vector<std::string> rows;
  {
    std::lock_guard lock(mu_);
    // Taking the whole queue at once keeps the network round trips outside the lock, so Announce
    // does not wait for them.
    rows.swap(queued_);
  }
  for (std::size_t i = 0; i < rows.size();) {
    std::string payload = "[";
    // The 2 counts a comma and the closing bracket. With ids of seven digits, 874 fit and the
    // payload ends at 6993 bytes; the size test of 1 lets the first row in, so each round moves
    // forward.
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
  // PQexec returns the result of the last statement, or of the first that failed, so one check
  // covers both.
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
