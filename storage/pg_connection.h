// The PostgreSQL connections of one storage: a connector that opens them with the operator's URI
// and safe defaults, a connection lent out for one request (statements prepared once, failures
// sorted into passing and lasting ones), and the small pool the request threads share.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/pg_storage.h"
#include "storage/storage.h"

namespace quelar::storage::pg {

using Clock = std::chrono::steady_clock;

// Waits for a free connection of the pool before answering 503.
constexpr auto kPoolWait = std::chrono::seconds(5);
constexpr auto kFirstBackOff = std::chrono::milliseconds(100);
constexpr auto kMaxBackOff = std::chrono::seconds(5);

// Connection failures, a server shutting down or starting, too many clients, a conflict between
// transactions, a statement out of time: all pass. SQLSTATE classes 08, 53, 57P and 40, and 57014.
bool Passes(const char* sqlstate);

// libpq's messages span lines, indented with tabs; a log line holds one.
std::string OneLine(const std::string& s);

// A query's result, cleared when it goes out of scope.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int Rows() const { return PQntuples(r_); }
  std::int64_t Int(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  // A BYTEA column in text form ("\x..." hex).
  std::string Bytes(int row, int col) const {
    std::size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
    if (!raw) throw StorageError("postgresql: out of memory");
    std::string out(reinterpret_cast<char*>(raw), n);
    PQfreemem(raw);
    return out;
  }
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

// One parameter of a statement: text, or raw bytes for a BYTEA.
struct Param {
  Param(std::int64_t v) : value(std::to_string(v)) {}
  Param(int v) : value(std::to_string(v)) {}
  Param(std::string v) : value(std::move(v)) {}
  Param(const char* v) : value(v) {}
  static Param Bytes(std::string v) {
    Param p(std::move(v));
    p.binary = true;
    return p;
  }
  std::string value;
  bool binary = false;
};

// Tells the server of the database coming and going, once per change.
class Reachability {
 public:
  void SetListener(std::function<void(bool, const std::string&)> f) {
    std::lock_guard lock(mu_);
    listener_ = std::move(f);
  }
  // `tried` is when the attempt began. A failure that began before the last success (a connect
  // still waiting while the server came back) tells nothing new, nor does a success that began
  // before the last failure (a connect let in just before a shutdown closed it again). Tells under
  // the lock, so that changes close together are logged in their order and none reaches a
  // replaced listener.
  void Report(bool reachable, const std::string& why, Clock::time_point tried = Clock::now());

 private:
  std::mutex mu_;
  bool reachable_ = true;
  Clock::time_point last_success_{};  // when it was seen
  Clock::time_point last_failure_{};  // when the attempt that saw it began
  std::function<void(bool, const std::string&)> listener_;
};

// Opens connections with the operator's URI plus the defaults below, which the URI may override:
// a refused or silent server must fail a request within seconds, not hang it.
class Connector {
 public:
  // Throws StorageError when the URI names a server across the network and no way to verify it.
  explicit Connector(const PostgresOptions& o);

  PGconn* Open(std::string* error) const;

 private:
  std::string uri_;
  std::string password_;
  std::string sslmode_;  // added before the URI's own parameters; empty: none
};

// A connection lent out for one request. Failing statements throw; one that lost its connection
// marks it broken, so that the pool opens a new one before the next use.
//
// Statements are prepared once per connection, on first use, so that the server plans each only
// once; they are the program's own literals, so the text's address names them.
class Connection {
 public:
  Connection(PGconn* c, std::unordered_set<const char*>* prepared) : c_(c), prepared_(prepared) {}
  bool broken() const { return broken_; }

  Result Run(const char* sql, const std::vector<Param>& params = {});

  // Several statements of the program's own, without parameters (the schema's steps).
  void Script(const char* sql) { Check(Result(PQexec(c_, sql))); }

  // Runs `body` inside BEGIN ... COMMIT. Nothing counts as stored before COMMIT answered; when the
  // connection drops during COMMIT the outcome is unknown and the client is told to try again.
  template <typename F>
  void Transaction(F&& body) {
    Run("BEGIN");
    try {
      body();
      Run("COMMIT");
    } catch (...) {
      if (!broken_) PQclear(PQexec(c_, "ROLLBACK"));
      throw;
    }
  }

 private:
  Result Check(Result r);

  PGconn* c_;
  std::unordered_set<const char*>* prepared_;
  bool broken_ = false;
};

// A few connections shared by the request threads. While the database is out of reach, new
// connections are tried with a growing pause between tries and requests fail at once meanwhile,
// so that a dead database costs no thread its time.
class Pool {
 public:
  Pool(const Connector& connector, int size, Reachability& reach)
      : connector_(connector), slots_(static_cast<std::size_t>(size)), reach_(reach) {}
  ~Pool() {
    for (auto& s : slots_)
      if (s.conn) PQfinish(s.conn);
  }

  // Every open connection is opened anew before its next use: the listener saw the server go.
  void Invalidate() { generation_.fetch_add(1); }
  // The listener reached the server: the next request tries at once, without waiting out a pause.
  void Reachable() {
    std::lock_guard lock(mu_);
    failing_ = false;
    back_off_ = kFirstBackOff;
  }

  // A body that returns was answered by the server: that is news when the server was thought
  // gone and the connection was opened before it went (no new connect would tell).
  template <typename F>
  auto With(F&& body) {
    const auto began = Clock::now();
    Slot* slot = Take();
    Connection session(slot->conn, &slot->prepared);
    struct Giveback {
      Pool* pool;
      Slot* slot;
      Connection* session;
      Clock::time_point began;
      ~Giveback() {
        const bool answered = std::uncaught_exceptions() == 0 && !session->broken();
        pool->Give(slot, session->broken());
        if (answered) pool->reach_.Report(true, "", began);
      }
    } giveback{this, slot, &session, began};
    return body(session);
  }

 private:
  struct Slot {
    PGconn* conn = nullptr;
    std::unordered_set<const char*> prepared;  // statements prepared on `conn`
    std::uint64_t generation = 0;
    bool busy = false;
  };

  Slot* Take();

  void Connect(Slot* slot, std::uint64_t gen);

  void Give(Slot* slot, bool broken);

  const Connector& connector_;
  std::mutex mu_;
  std::condition_variable free_cv_;
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> generation_{0};
  bool failing_ = false;  // the last try to connect failed
  Clock::time_point next_try_{};
  Clock::duration back_off_ = kFirstBackOff;
  Reachability& reach_;
};

}  // namespace quelar::storage::pg
