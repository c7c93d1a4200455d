// The connection that LISTENs on the channel "quelar_scores": it hears of the scores that other
// instances stored, announces this instance's, and tells the pool and the server when the database
// comes and goes.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/pg_connection.h"
#include "storage/storage.h"

namespace quelar::storage::pg {

constexpr const char* kChannel = "quelar_scores";
// The payload that says a score was hidden or shown or an account disabled or enabled.
constexpr const char* kChanged = "changed";

// An announcement carries score ids only, as a JSON array ([12,13]); every listener reads those
// rows from the database itself. Any role that may connect can NOTIFY on the channel, so what a
// payload claims is never put on a list: a forged id names no row, or a row that is there anyway.
// A payload must stay under PostgreSQL's 8000 bytes.
constexpr std::size_t kMaxPayload = 7000;
// Ids read from one payload at most; a longer (forged) payload is cut there.
constexpr std::size_t kMaxAnnouncedIds = 1000;

std::string AnnouncedRow(const StoredScore& s);
std::vector<std::int64_t> ParseAnnouncement(const char* payload);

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

  // The announced scores as the database holds them; ids of no row give nothing.
  std::vector<StoredScore> ReadScores(const std::vector<std::int64_t>& ids);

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
