#include "storage/pg_storage.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/pg_connection.h"
#include "storage/pg_listener.h"

namespace quelar::storage {
namespace {

using pg::Connection;
using pg::Param;
using pg::Result;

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
    pool_.With([&](Connection& s) {
      s.Transaction([&] { Migrate(s); });
      return 0;
    });
  }

  ~PostgresStorage() override { Watch({}); }

  bool PutUser(const std::string& name, const std::string& password_hash, bool replace) override {
    return pool_.With([&](Connection& s) {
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
    return pool_.With([&](Connection& s) -> std::optional<User> {
      auto r = s.Run("SELECT id, name, password_hash FROM users WHERE name = $1", {name});
      if (r.Rows() == 0) return std::nullopt;
      return User{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2)};
    });
  }

  void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us, std::int64_t now_us,
                int max_live) override {
    pool_.With([&](Connection& s) {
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
    return pool_.With([&](Connection& s) -> std::optional<std::int64_t> {
      auto r = s.Run("SELECT user_id FROM tokens WHERE hash = $1 AND expires_us > $2",
                     {Param::Bytes(token_hash), now_us});
      if (r.Rows() == 0) return std::nullopt;
      return r.Int(0, 0);
    });
  }

  void AddScore(StoredScore& score) override {
    pool_.With([&](Connection& s) {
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
        return pool_.With([&](Connection& s) {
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
        // 23505 is unique_violation; on any other constraint it is a fault of its own.
        if (round > 0 || e.code().sqlstate != "23505" || e.code().constraint != "idempotency_keys_pkey") throw;
      }
    }
  }

  std::vector<StoredScore> TopScores(const std::string& version, int limit) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(kTopSql, {version, limit});
      std::vector<StoredScore> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(ScoreAt(r, i));
      return out;
    });
  }

  void AddScoreKeepingBest(StoredScore& score, int keep) override {
    pool_.With([&](Connection& s) {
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
    return pool_.With([&](Connection& s) {
      auto r = s.Run("SELECT DISTINCT version FROM scores");
      std::vector<std::string> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
      return out;
    });
  }

  std::vector<ExportedScore> ScoresAfter(std::int64_t after_id, int limit) override {
    return pool_.With([&](Connection& s) {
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
    pool_.With([&](Connection& s) {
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
      listener_ = std::make_unique<pg::Listener>(connector_, pool_, reach_, std::move(events));
  }

 private:
  // Tells the other instances of a committed score. A process that does not listen (add-user,
  // import) announces nothing; the servers' re-reads find what it stored.
  void Announce(const StoredScore& score) {
    std::lock_guard lock(listener_mu_);
    if (listener_) listener_->Announce(score);
  }

  static void Insert(Connection& s, StoredScore& score) {
    auto r = s.Run(
        "INSERT INTO scores(points, hit, time_ns, name, version, date_us, user_id) "
        "VALUES($1, $2, $3, $4, $5, $6, $7) RETURNING id",
        {score.points, score.hit, score.time_ns, score.name, score.version, score.date_us, score.user_id});
    score.id = r.Int(0, 0);
  }

  static void Migrate(Connection& s) {
    s.Run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
    s.Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    auto r = s.Run("SELECT version FROM schema_version");
    int version = r.Rows() ? static_cast<int>(r.Int(0, 0)) : 0;
    if (version > kSchemaVersion) {
      ErrorCode code;
      code.newer_schema = true;
      throw StorageError("the database has schema version " + std::to_string(version) +
                             "; this quelar-scored knows up to " + std::to_string(kSchemaVersion),
                         code);
    }
    for (int step = version; step < kSchemaVersion; ++step) s.Script(kSteps[step]);
    if (version != kSchemaVersion) {
      s.Run("DELETE FROM schema_version");
      s.Run("INSERT INTO schema_version(version) VALUES($1)", {kSchemaVersion});
    }
  }

  pg::Reachability reach_;
  pg::Connector connector_;
  pg::Pool pool_;
  std::mutex listener_mu_;
  std::unique_ptr<pg::Listener> listener_;  // goes before the pool it invalidates
};

}  // namespace

std::unique_ptr<Storage> OpenPostgresStorage(const PostgresOptions& options) {
  return std::make_unique<PostgresStorage>(options);
}

}  // namespace quelar::storage
