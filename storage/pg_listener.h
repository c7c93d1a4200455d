// The connection that LISTENs on the channel "quelar_scores": it hears of the scores that other
// instances stored, announces this instance's, and tells the pool and the server when the database
// comes and goes.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/pg_connection.h"
#include "storage/storage.h"

namespace quelar::storage::pg {

constexpr const char* kChannel = "quelar_scores";

// An announcement is a JSON array of scores, each [id, points, hit, time_ns, name, version,
// date_us, user_id]; a payload must stay under PostgreSQL's 8000 bytes.
constexpr std::size_t kMaxPayload = 7000;

std::string AnnouncedRow(const StoredScore& s);
std::vector<StoredScore> ParseAnnouncement(const char* payload);

// Holds a connection of its own that LISTENs for new scores and announces this instance's. When
// it drops, the pool is told to renew its connections too, and once the listener is back the
// server reads the lists again, since what was announced meanwhile is lost.
//
// Scores are announced after their commit, a few at a time, rather than by the transaction that
// stores them: PostgreSQL lets one notifying transaction commit at a time, disk flush included, so
// that notifying inside each submission's transaction would let no two submissions flush together.
// The announcing connection does not wait for the flush either; an announcement lost with a crash
// is made up for by the re-reads.
class Listener {
 public:
  Listener(const Connector& connector, Pool& pool, Reachability& reach, StorageEvents events);
  ~Listener();

  // Queues a committed score for the other instances.
  void Announce(const StoredScore& s);

 private:
  void Run();

  // Sends what is queued, as few payloads as fit; false when the connection failed.
  bool SendAnnouncements();

  void Wake();

  PGconn* Listen(std::string* error);

  // The server's callbacks may read the storage and fail like any request; the listener goes on.
  // True when the callback succeeded.
  template <typename F>
  bool Deliver(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool Stopping(Clock::duration wait);

  const Connector& connector_;
  Pool& pool_;
  Reachability& reach_;
  StorageEvents events_;
  static constexpr std::size_t kMaxQueued = 10000;
  PGconn* conn_ = nullptr;
  int wake_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::string> queued_;
  std::thread thread_;
};

}  // namespace quelar::storage::pg
