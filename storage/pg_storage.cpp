#include "storage/pg_storage.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelar::storage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kChannel = "quelar_scores";
// Any number will do, as long as it stays the same: instances starting together take turns at
// creating the schema.
constexpr const char* kMigrationLock = "7315420961";

// As in the SQLite storage, each step brings the schema one version up inside the transaction
// that records the version reached.
constexpr const char* kSteps[] = {
    R"sql(
CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL
);
CREATE TABLE tokens (
  hash BYTEA PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_us BIGINT NOT NULL,
  created_us BIGINT NOT NULL
);
CREATE INDEX tokens_expiry ON tokens(expires_us);
CREATE INDEX tokens_user ON tokens(user_id, created_us);
CREATE TABLE scores (
  id BIGSERIAL PRIMARY KEY,
  points BIGINT NOT NULL,
  hit BIGINT NOT NULL,
  time_ns BIGINT NOT NULL,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  date_us BIGINT NOT NULL,
  user_id BIGINT NOT NULL REFERENCES users(id)
);
CREATE INDEX scores_rank ON scores(version, points DESC, date_us, id);
CREATE TABLE idempotency_keys (
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  request_hash BYTEA NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL,
  created_us BIGINT NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE INDEX idempotency_age ON idempotency_keys(created_us);
)sql",
};
constexpr int kSchemaVersion = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

// Waits for a free connection of the pool before answering 503.
constexpr auto kPoolWait = std::chrono::seconds(5);
constexpr auto kFirstBackOff = std::chrono::milliseconds(100);
constexpr auto kMaxBackOff = std::chrono::seconds(5);

// Connection failures, a server shutting down or starting, too many clients, a conflict between
// transactions: all pass. SQLSTATE classes 08, 53, 57P and 40.
bool Passes(const char* sqlstate) {
  if (!sqlstate) return true;  // no state: the connection itself failed
  std::string s = sqlstate;
  return s.rfind("08", 0) == 0 || s.rfind("53", 0) == 0 || s.rfind("57P", 0) == 0 || s.rfind("40", 0) == 0;
}

// libpq's messages span lines, indented with tabs; a log line holds one.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool space = c == '\n' || c == '\t' || c == ' ';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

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
  // `tried` is when the failed attempt began: one that began before the last success (a connect
  // still waiting while the server came back) tells nothing new. Tells under the lock, so that
  // changes close together are logged in their order and none reaches a replaced listener.
  void Report(bool reachable, const std::string& why, Clock::time_point tried = Clock::now()) {
    std::lock_guard lock(mu_);
    if (reachable) {
      last_success_ = Clock::now();
    } else if (tried < last_success_) {
      return;
    }
    if (reachable == reachable_) return;
    reachable_ = reachable;
    if (listener_) listener_(reachable, why);
  }

 private:
  std::mutex mu_;
  bool reachable_ = true;
  Clock::time_point last_success_{};
  std::function<void(bool, const std::string&)> listener_;
};

// Opens connections with the operator's URI plus the defaults below, which the URI may override:
// a refused or silent server must fail a request within seconds, not hang it.
class Connector {
 public:
  explicit Connector(const PostgresOptions& o) : uri_(o.uri), password_(o.password) {}

  PGconn* Open(std::string* error) const {
    std::vector<const char*> keys = {"connect_timeout",     "tcp_user_timeout", "keepalives_idle",
                                     "keepalives_interval", "keepalives_count", "application_name",
                                     "options"};
    std::vector<const char*> values = {"3", "5000", "10", "5", "3", "quelar-scored", "-c statement_timeout=5000"};
    if (!password_.empty()) {
      keys.push_back("password");
      values.push_back(password_.c_str());
    }
    // Expanded in place: what the URI names overrides the defaults before it.
    keys.push_back("dbname");
    values.push_back(uri_.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* c = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!c) {
      *error = "postgresql: out of memory";
      return nullptr;
    }
    if (PQstatus(c) != CONNECTION_OK) {
      *error = "postgresql: " + OneLine(PQerrorMessage(c));
      PQfinish(c);
      return nullptr;
    }
    // The server's notices ("terminating connection", "already exists, skipping") are not ours to
    // print; what matters reaches the log as an error or a change of state.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
  }

 private:
  std::string uri_;
  std::string password_;
};

// A connection lent out for one request. Failing statements throw; one that lost its connection
// marks it broken, so that the pool opens a new one before the next use.
//
// Statements are prepared once per connection, on first use, so that the server plans each only
// once; they are the program's own literals, so the text's address names them.
class Session {
 public:
  Session(PGconn* c, std::unordered_set<const char*>* prepared) : c_(c), prepared_(prepared) {}
  bool broken() const { return broken_; }

  Result Run(const char* sql, const std::vector<Param>& params = {}) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
      values.push_back(p.value.c_str());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
    std::string name = "q" + std::to_string(reinterpret_cast<std::uintptr_t>(sql));
    if (!prepared_->count(sql)) {
      Check(Result(PQprepare(c_, name.c_str(), sql, static_cast<int>(params.size()), nullptr)));
      prepared_->insert(sql);
    }
    return Check(Result(PQexecPrepared(c_, name.c_str(), static_cast<int>(params.size()), values.data(),
                                       lengths.data(), formats.data(), 0)));
  }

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
  Result Check(Result r) {
    ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
    const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = "postgresql: " + OneLine(r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(c_));
    if (PQstatus(c_) != CONNECTION_OK) {
      broken_ = true;
      throw StorageUnavailable(msg);
    }
    if (Passes(state)) throw StorageUnavailable(msg);
    throw StorageError(msg);
  }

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

  template <typename F>
  auto With(F&& body) {
    Slot* slot = Take();
    Session session(slot->conn, &slot->prepared);
    struct Giveback {
      Pool* pool;
      Slot* slot;
      Session* session;
      ~Giveback() { pool->Give(slot, session->broken()); }
    } giveback{this, slot, &session};
    return body(session);
  }

 private:
  struct Slot {
    PGconn* conn = nullptr;
    std::unordered_set<const char*> prepared;  // statements prepared on `conn`
    std::uint64_t generation = 0;
    bool busy = false;
  };

  Slot* Take() {
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mu_);
      auto free = [&] {
        for (auto& s : slots_)
          if (!s.busy) return &s;
        return static_cast<Slot*>(nullptr);
      };
      if (!free_cv_.wait_for(lock, kPoolWait, [&] { return free() != nullptr; }))
        throw StorageUnavailable("postgresql: every connection of the pool is busy");
      slot = free();
      slot->busy = true;
    }
    std::uint64_t gen = generation_.load();
    if (slot->conn && slot->generation == gen) return slot;
    try {
      Connect(slot, gen);
    } catch (...) {
      Give(slot, false);
      throw;
    }
    return slot;
  }

  void Connect(Slot* slot, std::uint64_t gen) {
    if (slot->conn) PQfinish(slot->conn);
    slot->conn = nullptr;
    slot->prepared.clear();
    {
      std::lock_guard lock(mu_);
      if (failing_) {
        auto now = Clock::now();
        if (now < next_try_) throw StorageUnavailable("postgresql: no connection, the next try is in a moment");
        // This thread makes the try; the others fail fast until the pause is over.
        next_try_ = now + back_off_;
      }
    }
    std::string error;
    auto tried = Clock::now();
    PGconn* c = connector_.Open(&error);
    {
      std::lock_guard lock(mu_);
      if (!c) {
        if (failing_) back_off_ = std::min<Clock::duration>(back_off_ * 2, kMaxBackOff);
        failing_ = true;
        next_try_ = std::max(next_try_, Clock::now() + back_off_);
      } else {
        failing_ = false;
        back_off_ = kFirstBackOff;
      }
    }
    if (!c) {
      reach_.Report(false, error, tried);
      throw StorageUnavailable(error);
    }
    reach_.Report(true, "");
    slot->conn = c;
    slot->generation = gen;
  }

  void Give(Slot* slot, bool broken) {
    if (broken) {
      PQfinish(slot->conn);
      slot->conn = nullptr;
      slot->prepared.clear();
    }
    {
      std::lock_guard lock(mu_);
      slot->busy = false;
    }
    free_cv_.notify_one();
  }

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

// An announcement is a JSON array of scores, each [id, points, hit, time_ns, name, version,
// date_us, user_id]; a payload must stay under PostgreSQL's 8000 bytes.
constexpr std::size_t kMaxPayload = 7000;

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
  Listener(const Connector& connector, Pool& pool, Reachability& reach, StorageEvents events)
      : connector_(connector), pool_(pool), reach_(reach), events_(std::move(events)) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw StorageError("postgresql: no eventfd for the listener");
    thread_ = std::thread([this] { Run(); });
  }
  ~Listener() {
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

  // Queues a committed score for the other instances.
  void Announce(const StoredScore& s) {
    {
      std::lock_guard lock(mu_);
      if (queued_.size() >= kMaxQueued) return;  // the re-reads will carry the rest
      queued_.push_back(AnnouncedRow(s));
    }
    Wake();
  }

 private:
  void Run() {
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

  // Sends what is queued, as few payloads as fit; false when the connection failed.
  bool SendAnnouncements() {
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

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  PGconn* Listen(std::string* error) {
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

  bool Stopping(Clock::duration wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return stop_; });
  }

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

constexpr const char* kTopSql =
    "SELECT id, points, hit, time_ns, name, version, date_us, user_id FROM scores "
    "WHERE version = $1 ORDER BY points DESC, date_us ASC, id ASC LIMIT $2";

StoredScore ScoreAt(const Result& r, int row) {
  return StoredScore{r.Int(row, 0), r.Int(row, 1), r.Int(row, 2),  r.Int(row, 3),
                     r.Text(row, 4), r.Text(row, 5), r.Int(row, 6), r.Int(row, 7)};
}

class PostgresStorage final : public Storage {
 public:
  explicit PostgresStorage(const PostgresOptions& o)
      : connector_(o), pool_(connector_, std::max(1, o.connections), reach_) {
    pool_.With([&](Session& s) {
      s.Transaction([&] { Migrate(s); });
      return 0;
    });
  }

  ~PostgresStorage() override { Watch({}); }

  bool PutUser(const std::string& name, const std::string& password_hash, bool replace) override {
    return pool_.With([&](Session& s) {
      if (!replace) {
        return s.Run("INSERT INTO users(name, password_hash) VALUES($1, $2) ON CONFLICT(name) DO NOTHING RETURNING id",
                     {name, password_hash})
                   .Rows() == 1;
      }
      s.Transaction([&] {
        s.Run("INSERT INTO users(name, password_hash) VALUES($1, $2) "
              "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash",
              {name, password_hash});
        s.Run("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE name = $1)", {name});
      });
      return true;
    });
  }

  std::optional<User> FindUser(const std::string& name) override {
    return pool_.With([&](Session& s) -> std::optional<User> {
      auto r = s.Run("SELECT id, name, password_hash FROM users WHERE name = $1", {name});
      if (r.Rows() == 0) return std::nullopt;
      return User{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2)};
    });
  }

  void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us, std::int64_t now_us,
                int max_live) override {
    pool_.With([&](Session& s) {
      s.Transaction([&] {
        s.Run("DELETE FROM tokens WHERE expires_us <= $1", {now_us});
        s.Run("INSERT INTO tokens(hash, user_id, expires_us, created_us) VALUES($1, $2, $3, $4)",
              {Param::Bytes(token_hash), user_id, expires_us, now_us});
        s.Run("DELETE FROM tokens WHERE user_id = $1 AND hash NOT IN "
              "(SELECT hash FROM tokens WHERE user_id = $1 ORDER BY created_us DESC, expires_us DESC LIMIT $2)",
              {user_id, max_live});
      });
      return 0;
    });
  }

  std::optional<std::int64_t> FindToken(const std::string& token_hash, std::int64_t now_us) override {
    return pool_.With([&](Session& s) -> std::optional<std::int64_t> {
      auto r = s.Run("SELECT user_id FROM tokens WHERE hash = $1 AND expires_us > $2",
                     {Param::Bytes(token_hash), now_us});
      if (r.Rows() == 0) return std::nullopt;
      return r.Int(0, 0);
    });
  }

  void AddScore(StoredScore& score) override {
    pool_.With([&](Session& s) {
      Insert(s, score);
      return 0;
    });
    Announce(score);
  }

  std::optional<Replay> AddScoreOnce(StoredScore& score, const IdempotencyKey& key,
                                     const RecordedAnswer& answer) override {
    // Two instances may take the same key at once; the loser's INSERT of the key fails on its
    // primary key, and its second round finds the winner's answer.
    for (int round = 0;; ++round) {
      try {
        return pool_.With([&](Session& s) {
          std::optional<Replay> replay;
          s.Transaction([&] {
            s.Run("DELETE FROM idempotency_keys WHERE created_us < $1", {key.since_us});
            auto r = s.Run("SELECT request_hash, status, body FROM idempotency_keys WHERE user_id = $1 AND key = $2",
                           {score.user_id, key.key});
            if (r.Rows() > 0) {
              replay = Replay{RecordedAnswer{static_cast<int>(r.Int(0, 1)), r.Text(0, 2)}, r.Bytes(0, 0)};
              return;
            }
            Insert(s, score);
            s.Run("INSERT INTO idempotency_keys(user_id, key, request_hash, status, body, created_us) "
                  "VALUES($1, $2, $3, $4, $5, $6)",
                  {score.user_id, key.key, Param::Bytes(key.request_hash), answer.status, answer.body, score.date_us});
          });
          if (!replay) Announce(score);
          return replay;
        });
      } catch (const StorageError& e) {
        if (round > 0 || std::string(e.what()).find("idempotency_keys_pkey") == std::string::npos) throw;
      }
    }
  }

  std::vector<StoredScore> TopScores(const std::string& version, int limit) override {
    return pool_.With([&](Session& s) {
      auto r = s.Run(kTopSql, {version, limit});
      std::vector<StoredScore> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(ScoreAt(r, i));
      return out;
    });
  }

  void AddScoreKeepingBest(StoredScore& score, int keep) override {
    pool_.With([&](Session& s) {
      s.Transaction([&] {
        Insert(s, score);
        s.Run("DELETE FROM scores WHERE version = $1 AND id NOT IN (SELECT id FROM scores "
              "WHERE version = $1 ORDER BY points DESC, date_us ASC, id ASC LIMIT $2)",
              {score.version, keep});
      });
      return 0;
    });
    Announce(score);
  }

  std::vector<std::string> Versions() override {
    return pool_.With([&](Session& s) {
      auto r = s.Run("SELECT DISTINCT version FROM scores");
      std::vector<std::string> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
      return out;
    });
  }

  std::vector<ExportedScore> ScoresAfter(std::int64_t after_id, int limit) override {
    return pool_.With([&](Session& s) {
      auto r = s.Run(
          "SELECT s.id, s.points, s.hit, s.time_ns, s.name, s.version, s.date_us, s.user_id, u.name "
          "FROM scores s JOIN users u ON u.id = s.user_id WHERE s.id > $1 ORDER BY s.id LIMIT $2",
          {after_id, limit});
      std::vector<ExportedScore> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back({ScoreAt(r, i), r.Text(i, 8)});
      return out;
    });
  }

  void ImportScores(std::vector<ExportedScore>& scores) override {
    pool_.With([&](Session& s) {
      s.Transaction([&] {
        for (auto& e : scores) {
          s.Run("INSERT INTO users(name, password_hash) VALUES($1, $2) ON CONFLICT(name) DO NOTHING",
                {e.account, kNoPasswordHash});
          auto r = s.Run("SELECT id FROM users WHERE name = $1", {e.account});
          e.score.user_id = r.Int(0, 0);
          Insert(s, e.score);
        }
      });
      return 0;
    });
    for (const auto& e : scores) Announce(e.score);
  }

  void Watch(StorageEvents events) override {
    std::lock_guard lock(listener_mu_);
    listener_.reset();
    reach_.SetListener(events.state);
    if (events.score_added || events.resync || events.state)
      listener_ = std::make_unique<Listener>(connector_, pool_, reach_, std::move(events));
  }

 private:
  // Tells the other instances of a committed score. A process that does not listen (add-user,
  // import) announces nothing; the servers' re-reads find what it stored.
  void Announce(const StoredScore& score) {
    std::lock_guard lock(listener_mu_);
    if (listener_) listener_->Announce(score);
  }

  static void Insert(Session& s, StoredScore& score) {
    auto r = s.Run(
        "INSERT INTO scores(points, hit, time_ns, name, version, date_us, user_id) "
        "VALUES($1, $2, $3, $4, $5, $6, $7) RETURNING id",
        {score.points, score.hit, score.time_ns, score.name, score.version, score.date_us, score.user_id});
    score.id = r.Int(0, 0);
  }

  static void Migrate(Session& s) {
    s.Run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
    s.Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    auto r = s.Run("SELECT version FROM schema_version");
    int version = r.Rows() ? static_cast<int>(r.Int(0, 0)) : 0;
    if (version > kSchemaVersion) {
      throw StorageError("the database has schema version " + std::to_string(version) +
                         "; this quelar-scored knows up to " + std::to_string(kSchemaVersion));
    }
    for (int step = version; step < kSchemaVersion; ++step) s.Script(kSteps[step]);
    if (version != kSchemaVersion) {
      s.Run("DELETE FROM schema_version");
      s.Run("INSERT INTO schema_version(version) VALUES($1)", {kSchemaVersion});
    }
  }

  Reachability reach_;
  Connector connector_;
  Pool pool_;
  std::mutex listener_mu_;
  std::unique_ptr<Listener> listener_;  // goes before the pool it invalidates
};

}  // namespace

bool IsPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string RedactUri(const std::string& uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  std::string rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find('?'));
  auto at = rest.rfind('@', rest.find('/'));
  if (at != std::string::npos) {
    auto colon = rest.find(':');
    if (colon < at) rest = rest.substr(0, colon) + rest.substr(at);
  }
  return uri.substr(0, scheme + 3) + rest;
}

bool UriHasPassword(const std::string& uri) {
  if (RedactUri(uri.substr(0, uri.find('?'))) != uri.substr(0, uri.find('?'))) return true;
  auto q = uri.find('?');
  if (q == std::string::npos) return false;
  std::string query = "&" + uri.substr(q + 1);
  return query.find("&password=") != std::string::npos;
}

std::unique_ptr<Storage> OpenPostgresStorage(const PostgresOptions& options) {
  return std::make_unique<PostgresStorage>(options);
}

}  // namespace quelar::storage
