#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "storage/migration.h"
#include "storage/statements.h"
#include "storage/storage.h"

namespace quelar::storage {
namespace {

// The schema's steps in SQLite's types (migration.h runs them). The first step is the schema from
// before versioning, written so that it is a no-op on such a database.
constexpr const char* kSteps[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_us INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens(expires_us);
CREATE TABLE IF NOT EXISTS scores (
  id INTEGER PRIMARY KEY,
  points INTEGER NOT NULL,
  hit INTEGER NOT NULL,
  time_ns INTEGER NOT NULL,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  date_us INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id)
);
CREATE INDEX IF NOT EXISTS scores_rank ON scores(version, points DESC, date_us, id);
)sql",
    // Tokens remember when they were made, so that a login can drop the account's oldest; tokens
    // from before count as older than any new one.
    R"sql(
ALTER TABLE tokens ADD COLUMN created_us INTEGER NOT NULL DEFAULT 0;
CREATE INDEX tokens_user ON tokens(user_id, created_us);
CREATE TABLE idempotency_keys (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  request_hash BLOB NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL,
  created_us INTEGER NOT NULL,
  PRIMARY KEY (user_id, key)
) WITHOUT ROWID;
CREATE INDEX idempotency_age ON idempotency_keys(created_us);
)sql",
    // Moderation: scores are hidden and accounts disabled, never deleted; each change is audited.
    R"sql(
ALTER TABLE scores ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
CREATE TABLE audit (
  id INTEGER PRIMARY KEY,
  at_us INTEGER NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  reason TEXT NOT NULL
);
)sql",
    // Where each account signed in from, for logins while strangers guess at its name.
    R"sql(
CREATE TABLE known_prefixes (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  prefix TEXT NOT NULL,
  seen_us INTEGER NOT NULL,
  PRIMARY KEY (user_id, prefix)
) WITHOUT ROWID;
)sql",
    // Names compared without ASCII case (SQLite's lower() folds ASCII alone); accounts that already
    // differ in case only are twins and keep working. Tokens end a year after their sign-in
    // whatever their refreshes; those from before end when they expire. Invites.
    R"sql(
ALTER TABLE users ADD COLUMN folded TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN twin INTEGER NOT NULL DEFAULT 0;
UPDATE users SET folded = lower(name);
UPDATE users SET twin = 1 WHERE folded IN (SELECT folded FROM users GROUP BY folded HAVING COUNT(*) > 1);
CREATE INDEX users_folded ON users(folded);
CREATE UNIQUE INDEX users_folded_once ON users(folded) WHERE twin = 0;
ALTER TABLE tokens ADD COLUMN ends_us INTEGER NOT NULL DEFAULT 0;
UPDATE tokens SET ends_us = expires_us;
CREATE TABLE invites (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  uses INTEGER NOT NULL,
  used INTEGER NOT NULL,
  created_us INTEGER NOT NULL,
  expires_us INTEGER NOT NULL,
  revoked INTEGER NOT NULL
);
CREATE INDEX audit_action ON audit(action, id);
)sql",
    R"sql(
ALTER TABLE scores ADD COLUMN proof INTEGER NOT NULL DEFAULT 0;
ALTER TABLE scores ADD COLUMN replay TEXT NOT NULL DEFAULT '';
ALTER TABLE scores ADD COLUMN run_seed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE scores ADD COLUMN run_us INTEGER NOT NULL DEFAULT 0;
CREATE TABLE run_tickets (
  ticket TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  seed INTEGER NOT NULL,
  issued_us INTEGER NOT NULL,
  used INTEGER NOT NULL
);
CREATE INDEX run_tickets_age ON run_tickets(issued_us);
)sql",
    // Which server plays a waiting replay, and until when.
    R"sql(
ALTER TABLE scores ADD COLUMN proof_held_until_us INTEGER NOT NULL DEFAULT 0;
)sql",
};
// A full disk, a lock held too long or an I/O error passes; anything else is a fault. `rc` is the
// extended result code, which the error carries for callers that must tell one fault from another.
[[noreturn]] void Throw(int rc, const std::string& msg) {
  ErrorCode code;
  code.sqlite = rc;
  // The low byte is the primary code. SQLITE_IOERR_WRITE is 778, and 778 & 0xFF = 10, which is
  // SQLITE_IOERR, so one case covers every kind of I/O error while the exception still carries
  // 778.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      throw StorageUnavailable(msg, code);
    default:
      throw StorageError(msg, code);
  }
}

// `what` brings its own leading space: " bind" gives "sqlite bind: ...", an empty one "sqlite:
// ...". The text is the connection's latest error, so no other call on `db` may come between the
// failure and this one.
[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& what) {
  Throw(rc, "sqlite" + what + ": " + sqlite3_errmsg(db));
}

// A prepared statement that is reset and unbound whenever it goes out of scope, so that one
// failing step can never leave a half-used statement behind for the next caller.
class Statement {
 public:
  // Borrows `stmt` and does not finalize it; SqliteStorage owns it. Two live Statements over the
  // same sqlite3_stmt would disturb each other, so one must go out of scope before the same text
  // is run again.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() {
    // Binding to a statement that has stepped but was not reset fails with SQLITE_MISUSE. Clearing
    // the bindings makes a forgotten parameter NULL rather than a value left from the last call.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) { return Check(sqlite3_bind_int64(stmt_, i, v)); }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as FoldName(name) may be
    // bound. The explicit length keeps embedded zero bytes, and an empty string is bound as empty
    // text, not as NULL.
    return Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Statement& BindBlob(int i, const std::string& v) {
    return Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc, "");
  }
  // Steps to the end: a statement with RETURNING finishes its writes only there.
  void Finish() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length. The pointer lasts only until the next step or reset, hence the copy. NULL reads
    // as an empty string.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::string Blob(int col) {
    // SQLite answers a null pointer for a zero-length blob as well as for NULL, so both come back
    // empty.
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  Statement& Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, rc, " bind");
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Threads may share one instance, since the public methods hold mu_ for their whole length. The
// mutex is not recursive, so a public method must not call another; shared work belongs in the
// private helpers.
class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(const std::string& path) {
    // NOMUTEX drops SQLite's own lock on the connection, which leaves mu_ as the only thing
    // keeping two threads apart. A missing file is created.
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still leaves a handle, which holds the message and must be closed;
      // db_ is null only when there was no memory for one. Extended codes are not switched on yet,
      // so the precise code is asked for explicitly.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      ErrorCode code;
      code.sqlite = db_ ? sqlite3_extended_errcode(db_) : rc;
      sqlite3_close(db_);
      throw StorageError("cannot open database " + path + ": " + msg, code);
    }
    // Every call then answers the precise code (SQLITE_IOERR_WRITE, not SQLITE_IOERR).
    sqlite3_extended_result_codes(db_, 1);
    // Long enough to ride out a checkpoint or an add-user next door; short enough that a request
    // held up by a busy database gets its 503 while the client still waits.
    sqlite3_busy_timeout(db_, 1000);
    // No destructor runs for an object whose constructor throws, so the catch below has to
    // finalize the statements and close the connection itself.
    try {
      // With WAL, readers in other processes go on while one writes. The mode cannot be switched
      // inside a transaction, so this comes before Migrate.
      Exec("PRAGMA journal_mode=WAL");
      // FULL syncs the log on every commit: an acknowledged score survives a crash of the machine,
      // not only of the process.
      Exec("PRAGMA synchronous=FULL");
      Exec("PRAGMA foreign_keys=ON");
      Migrate();
      // Every text given to Run must be listed here: a missing one goes unnoticed until its method
      // runs and at() throws std::out_of_range. As the loop follows Migrate, a text that does not
      // fit the schema already fails at start.
      for (const char* sql : {sql::kAddUser,           sql::kSetPassword,     sql::kDropTokensOf,
                              sql::kDropUserTokens,    sql::kFindUser,        sql::kTakeToken,
                              sql::kDropToken,         sql::kAddInvite,       sql::kInvites,
                              sql::kRevokeInvite,      sql::kUseInvite,       sql::kInviteUsedUp,
                              sql::kDropExpiredTokens, sql::kAddToken,        sql::kDropOldestTokens,
                              sql::kFindToken,         sql::kAddScore,        sql::kTopScores,
                              sql::kKeepBestScores,    sql::kVersions,        sql::kScoresAfter,
                              sql::kDropOldKeys,       sql::kFindKey,         sql::kAddKey,
                              sql::kListScores,        sql::kSetScoreHidden,  sql::kSetUserDisabled,
                              sql::kAddAudit,          sql::kAuditAfter,      sql::kLastAuditId,
                              sql::kAddKnownPrefix,    sql::kDropOldPrefixes, sql::kFindKnownPrefix,
                              sql::kDropOldTickets,    sql::kAddTicket,       sql::kTakeTicket,
                              sql::kSetProof,          sql::kClaimProof,      sql::kRunOf,
                              sql::kAwaitingProof}) {
        statements_.emplace(sql, Prepare(sql));
      }
    } catch (...) {
      Close();
      throw;
    }
  }

  ~SqliteStorage() override { Close(); }

  // With `replace`, an existing account gets the new password and loses its tokens in one
  // transaction, so old sign-ins end with the old password. Without it, a taken name gives false
  // and changes nothing.
  bool PutUser(const std::string& name, const std::string& password_hash, bool replace) override {
    std::lock_guard lock(mu_);
    bool made = false;
    Transaction([&] {
      if (replace) {
        if (auto user = Find(name)) {
          Run(sql::kSetPassword).Bind(1, user->id).Bind(2, password_hash).Step();
          Run(sql::kDropTokensOf).Bind(1, user->id).Step();
          made = true;
          // This leaves only the lambda; Transaction then commits.
          return;
        }
      }
      made = AddUser(name, password_hash).has_value();
    });
    return made;
  }

  std::optional<User> FindUser(const std::string& name) override {
    std::lock_guard lock(mu_);
    return Find(name);
  }

  // A refusal is thrown as a Registration value, since only an exception makes Transaction roll
  // back. With a free name and an unknown invite, AddUser has already inserted the row; throwing
  // kBadInvite undoes that, and the catch turns it into out.result. Storage errors have another
  // type and pass through to the caller.
  Registered Register(const std::string& name, const std::string& password_hash, const std::string& invite,
                      std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    Registered out;
    try {
      Transaction([&] {
        auto id = AddUser(name, password_hash);
        if (!id) throw Registration::kNameTaken;
        std::string how = "open";
        if (!invite.empty()) {
          auto use = Run(sql::kUseInvite);
          // No row means that the invite was not used. The second statement changes nothing about
          // the refusal; it only decides which of the two reasons is reported.
          if (!use.Bind(1, invite).Bind(2, now_us).Step()) {
            auto up = Run(sql::kInviteUsedUp);
            throw up.Bind(1, invite).Bind(2, now_us).Step() ? Registration::kInviteUsedUp : Registration::kBadInvite;
          }
          // The audit entry names the invite by its id, not its code. The id is read before Finish
          // steps past the row.
          how = "invite " + std::to_string(use.Int(0));
          use.Finish();
        }
        Audit(now_us, "register", name, how);
        out.user_id = *id;
      });
    } catch (Registration refused) {
      out.result = refused;
    }
    return out;
  }

  // Expired tokens go first, so they take up no places. The new one is inserted before the oldest
  // are dropped and so counts towards max_live: with a limit of 5 and 5 live tokens, the oldest
  // goes and 5 remain.
  void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us, std::int64_t ends_us,
                std::int64_t now_us, int max_live) override {
    std::lock_guard lock(mu_);
    Transaction([&] {
      Run(sql::kDropExpiredTokens).Bind(1, now_us).Step();
      InsertToken(user_id, token_hash, expires_us, ends_us, now_us);
      Run(sql::kDropOldestTokens).Bind(1, user_id).Bind(2, static_cast<std::int64_t>(max_live)).Step();
    });
  }

  std::optional<std::int64_t> FindToken(const std::string& token_hash, std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kFindToken);
    st.BindBlob(1, token_hash).Bind(2, now_us);
    if (!st.Step()) return std::nullopt;
    return st.Int(0);
  }

  // Taking the old token and inserting the new one share a transaction, so if the insert fails the
  // old token is still there.
  std::optional<RefreshedToken> RefreshToken(const std::string& old_hash, const std::string& new_hash,
                                             std::int64_t now_us, std::int64_t idle_us) override {
    std::lock_guard lock(mu_);
    std::optional<RefreshedToken> out;
    Transaction([&] {
      auto st = Run(sql::kTakeToken);
      if (!st.BindBlob(1, old_hash).Bind(2, now_us).Step()) return;
      RefreshedToken t{st.Int(0), st.Int(1)};
      st.Finish();
      // Returning here still commits: a token past its final end stays taken, and nothing replaces
      // it.
      if (t.ends_us <= now_us) return;
      // A refresh cannot carry a token past its final end, which is handed on unchanged. With now
      // 1000, idle 500 and end 1200 the new token expires at 1200; with end 2000 it expires at
      // 1500.
      InsertToken(t.user_id, new_hash, std::min(now_us + idle_us, t.ends_us), t.ends_us, now_us);
      out = t;
    });
    return out;
  }

  bool DropToken(const std::string& token_hash) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kDropToken);
    const bool found = st.BindBlob(1, token_hash).Step();
    // Outside a Transaction the statement commits as it finishes. Finish lets a failed commit
    // throw, where the reset in the destructor would ignore it.
    st.Finish();
    return found;
  }

  std::int64_t AddInvite(const std::string& code, int uses, std::int64_t expires_us, std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    std::int64_t id = 0;
    Transaction([&] {
      auto st = Run(sql::kAddInvite);
      st.Bind(1, code).Bind(2, std::int64_t{uses}).Bind(3, now_us).Bind(4, expires_us);
      // Without a row there is no id to return or to audit, so the throw rolls the insert back.
      if (!st.Step()) throw StorageError("sqlite: an invite got no id");
      id = st.Int(0);
      st.Finish();
      Audit(now_us, "invite", "invite " + std::to_string(id), "uses " + std::to_string(uses));
    });
    return id;
  }

  std::vector<Invite> Invites() override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kInvites);
    std::vector<Invite> out;
    while (st.Step()) {
      // Columns are read by position, so the order in the SELECT and the order of Invite's fields
      // must change together.
      out.push_back({st.Int(0), st.Text(1), static_cast<int>(st.Int(2)), static_cast<int>(st.Int(3)), st.Int(4),
                     st.Int(5), st.Int(6) != 0});
    }
    return out;
  }

  bool RevokeInvite(const std::string& code, std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    bool found = false;
    Transaction([&] {
      auto st = Run(sql::kRevokeInvite);
      found = st.Bind(1, code).Step();
      // Nothing matched, so there is nothing to audit, and the transaction commits without a
      // change.
      if (!found) return;
      const std::int64_t id = st.Int(0);
      st.Finish();
      Audit(now_us, "revoke-invite", "invite " + std::to_string(id), "");
    });
    return found;
  }

  // The prefix is written before the old ones are dropped, so it is already counted when `keep` is
  // applied.
  void AddKnownPrefix(std::int64_t user_id, const std::string& prefix, std::int64_t now_us, int keep) override {
    std::lock_guard lock(mu_);
    Transaction([&] {
      Run(sql::kAddKnownPrefix).Bind(1, user_id).Bind(2, prefix).Bind(3, now_us).Step();
      Run(sql::kDropOldPrefixes).Bind(1, user_id).Bind(2, static_cast<std::int64_t>(keep)).Step();
    });
  }

  bool IsKnownPrefix(std::int64_t user_id, const std::string& prefix) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kFindKnownPrefix);
    st.Bind(1, user_id).Bind(2, prefix);
    return st.Step();
  }

  void AddScore(StoredScore& s) override {
    std::lock_guard lock(mu_);
    Transaction([&] { InsertScore(s); });
  }

  // Stores the score and its key together, or finds the key and stores neither. BEGIN IMMEDIATE
  // holds the write lock from before the lookup until the commit, so two requests with the same
  // key cannot both find it missing, even when they come from two processes.
  std::optional<Replay> AddScoreOnce(StoredScore& s, const IdempotencyKey& key, const RecordedAnswer& answer) override {
    std::lock_guard lock(mu_);
    std::optional<Replay> replay;
    Transaction([&] {
      // Keys that are too old are removed first, so that the lookup below cannot answer with one
      // of them.
      Run(sql::kDropOldKeys).Bind(1, key.since_us).Step();
      {
        auto st = Run(sql::kFindKey);
        st.Bind(1, s.user_id).Bind(2, key.key);
        if (st.Step()) {
          // The hash of the first request goes back with its answer. Whether the new request is
          // the same one is left to the caller; nothing here compares them.
          replay = Replay{RecordedAnswer{static_cast<int>(st.Int(1)), st.Text(2)}, st.Blob(0)};
          return;
        }
      }
      InsertScore(s);
      // The answer is recorded with the score, before the caller can send it, and the key's age
      // counts from the score's own date.
      Run(sql::kAddKey)
          .Bind(1, s.user_id)
          .Bind(2, key.key)
          .BindBlob(3, key.request_hash)
          .Bind(4, static_cast<std::int64_t>(answer.status))
          .Bind(5, answer.body)
          .Bind(6, s.date_us)
          .Step();
    });
    return replay;
  }

  std::vector<StoredScore> TopScores(const std::string& version, int limit, bool proven_only) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kTopScores);
    st.Bind(1, version).Bind(2, static_cast<std::int64_t>(limit)).Bind(3, std::int64_t{proven_only});
    std::vector<StoredScore> out;
    while (st.Step()) {
      // StoredScore is filled by position from nine columns. In ScoresAfter and ListScores column
      // 8 is a text outside the score, so the row layouts are not interchangeable.
      out.push_back(StoredScore{st.Int(0), st.Int(1), st.Int(2), st.Int(3), st.Text(4), st.Text(5), st.Int(6),
                                st.Int(7), static_cast<int>(st.Int(8))});
    }
    return out;
  }

  void AddTicket(std::int64_t user_id, const std::string& ticket, std::int64_t seed, std::int64_t now_us,
                 std::int64_t expired_us) override {
    std::lock_guard lock(mu_);
    // Old tickets are cleared whenever a new one is issued, so the table is kept short without a
    // separate cleaning job.
    Transaction([&] {
      Run(sql::kDropOldTickets).Bind(1, expired_us).Step();
      Run(sql::kAddTicket).Bind(1, ticket).Bind(2, user_id).Bind(3, seed).Bind(4, now_us).Step();
    });
  }

  void SetProof(std::int64_t score_id, int proof) override {
    std::lock_guard lock(mu_);
    // An unknown score_id changes no row, and the caller is not told.
    Run(sql::kSetProof).Bind(1, score_id).Bind(2, std::int64_t{proof}).Step();
  }

  // A single statement both tests and takes the claim, so no other server can slip in between. A
  // row comes back only when the claim was made.
  bool ClaimProof(std::int64_t score_id, std::int64_t until_us, std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kClaimProof);
    const bool claimed = st.Bind(1, score_id).Bind(2, until_us).Bind(3, now_us).Step();
    st.Finish();
    return claimed;
  }

  std::optional<RunRecord> RunOf(std::int64_t score_id) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kRunOf);
    st.Bind(1, score_id);
    if (!st.Step()) return std::nullopt;
    RunRecord r;
    // The id comes from the argument because the row does not carry it. The columns follow the
    // statement's order, not the struct's: name and version are last, after the listable flag.
    r.score.id = score_id;
    r.score.points = st.Int(0);
    r.score.hit = st.Int(1);
    r.score.time_ns = st.Int(2);
    r.score.date_us = st.Int(3);
    r.score.user_id = st.Int(4);
    r.score.proof = static_cast<int>(st.Int(5));
    r.score.replay = st.Text(6);
    r.score.run_seed = st.Int(7);
    r.score.run_us = st.Int(8);
    r.listable = st.Int(9) != 0;
    r.score.name = st.Text(10);
    r.score.version = st.Text(11);
    return r;
  }

  std::vector<std::int64_t> AwaitingProof(const std::string& version, int limit) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kAwaitingProof);
    st.Bind(1, version).Bind(2, static_cast<std::int64_t>(limit));
    std::vector<std::int64_t> out;
    while (st.Step()) out.push_back(st.Int(0));
    return out;
  }

  // The new score is inserted first and then competes with the others of its version. It may be
  // among those dropped, so s.id need not name a stored row afterwards.
  void AddScoreKeepingBest(StoredScore& s, int keep) override {
    std::lock_guard lock(mu_);
    Transaction([&] {
      InsertScore(s);
      Run(sql::kKeepBestScores).Bind(1, s.version).Bind(2, static_cast<std::int64_t>(keep)).Step();
    });
  }

  // after_id is the last id the caller already has, so a long list can be read in batches, with
  // the lock free in between. Fields of StoredScore beyond the eight columns keep their defaults.
  std::vector<ExportedScore> ScoresAfter(std::int64_t after_id, int limit) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kScoresAfter);
    st.Bind(1, after_id).Bind(2, static_cast<std::int64_t>(limit));
    std::vector<ExportedScore> out;
    while (st.Step()) {
      out.push_back(
          {StoredScore{st.Int(0), st.Int(1), st.Int(2), st.Int(3), st.Text(4), st.Text(5), st.Int(6), st.Int(7)},
           st.Text(8)});
    }
    return out;
  }

  // One transaction covers the whole batch: a single account that cannot be made undoes all of it.
  // New score ids are written into `scores` along the way, so after an exception they name no
  // stored rows.
  void ImportScores(std::vector<ExportedScore>& scores) override {
    std::lock_guard lock(mu_);
    Transaction([&] {
      for (auto& e : scores) {
        // Two scores of one new account create it once, because the second lookup sees the row the
        // first inserted, though it is not committed yet.
        auto user = Find(e.account);
        if (!user) {
          auto id = AddUser(e.account, kNoPasswordHash);
          if (!id) throw StorageError("sqlite: account " + e.account + " could not be made for the import");
          user = User{*id, e.account, kNoPasswordHash, false};
        }
        // Account ids differ between databases, so the account's name decides and any id that came
        // with the score is overwritten.
        e.score.user_id = user->id;
        InsertScore(e.score);
      }
    });
  }

  std::vector<std::string> Versions() override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kVersions);
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
  }

  std::vector<ListedScore> ListScores(const ScoreFilter& f, int limit) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kListScores);
    st.Bind(1, f.version).Bind(2, f.name).Bind(3, f.account).Bind(4, static_cast<std::int64_t>(limit));
    std::vector<ListedScore> out;
    while (st.Step()) {
      out.push_back(
          {StoredScore{st.Int(0), st.Int(1), st.Int(2), st.Int(3), st.Text(4), st.Text(5), st.Int(6), st.Int(7)},
           st.Text(8), st.Int(9) != 0});
    }
    return out;
  }

  bool SetScoreHidden(std::int64_t id, bool hidden, const std::string& reason, std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    bool found = false;
    Transaction([&] {
      auto st = Run(sql::kSetScoreHidden);
      // `found` tells whether a row came back. An unknown id gives false and leaves no audit
      // entry.
      found = st.Bind(1, id).Bind(2, std::int64_t{hidden ? 1 : 0}).Step();
      st.Finish();
      if (found) Audit(now_us, hidden ? "remove-score" : "restore-score", std::to_string(id), reason);
    });
    return found;
  }

  bool SetUserDisabled(const std::string& name, bool disabled, const std::string& reason,
                       std::int64_t now_us) override {
    std::lock_guard lock(mu_);
    bool found = false;
    Transaction([&] {
      auto st = Run(sql::kSetUserDisabled);
      found = st.Bind(1, name).Bind(2, std::int64_t{disabled ? 1 : 0}).Step();
      st.Finish();
      if (!found) return;
      // The tokens go in the same transaction as the flag, so an account is not left disabled with
      // its sign-ins intact. Enabling it again does not bring them back.
      if (disabled) Run(sql::kDropUserTokens).Bind(1, name).Step();
      Audit(now_us, disabled ? "disable-user" : "enable-user", name, reason);
    });
    return found;
  }

  std::vector<AuditEntry> AuditAfter(std::int64_t after_id, int limit) override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kAuditAfter);
    st.Bind(1, after_id).Bind(2, static_cast<std::int64_t>(limit));
    std::vector<AuditEntry> out;
    while (st.Step()) out.push_back({st.Int(0), st.Int(1), st.Text(2), st.Text(3), st.Text(4)});
    return out;
  }

  std::int64_t LastAuditId() override {
    std::lock_guard lock(mu_);
    auto st = Run(sql::kLastAuditId);
    // SQLite reads a NULL column as 0, so an empty trail gives 0 whether the statement answers no
    // row or a NULL.
    return st.Step() ? st.Int(0) : 0;
  }

 private:
  // Both the exact name and its folded form are bound, since accounts older than the folding may
  // differ in case only. The caller must hold mu_.
  std::optional<User> Find(const std::string& name) {
    auto st = Run(sql::kFindUser);
    st.Bind(1, name).Bind(2, FoldName(name));
    if (!st.Step()) return std::nullopt;
    return User{st.Int(0), st.Text(1), st.Text(2), st.Int(3) != 0};
  }

  // The new account's id, or nothing when the name is taken in any case.
  std::optional<std::int64_t> AddUser(const std::string& name, const std::string& password_hash) {
    auto st = Run(sql::kAddUser);
    // A taken name shows up as no row instead of an exception, so each caller chooses what it
    // means: a false result, a refusal or a failed import.
    if (!st.Bind(1, name).Bind(2, password_hash).Bind(3, FoldName(name)).Step()) return std::nullopt;
    const std::int64_t id = st.Int(0);
    st.Finish();
    return id;
  }

  // The parameters do not follow the argument order: $4 is the creation time and $5 the final end.
  // All are integers, so a swap would compile and bind without an error.
  void InsertToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us, std::int64_t ends_us,
                   std::int64_t now_us) {
    Run(sql::kAddToken)
        .BindBlob(1, token_hash)
        .Bind(2, user_id)
        .Bind(3, expires_us)
        .Bind(4, now_us)
        .Bind(5, ends_us)
        .Step();
  }

  // This opens no transaction of its own. Its callers run it inside theirs, so that a change and
  // its audit entry are stored together.
  void Audit(std::int64_t now_us, const char* action, const std::string& target, const std::string& reason) {
    Run(sql::kAddAudit).Bind(1, now_us).Bind(2, std::string(action)).Bind(3, target).Bind(4, reason).Step();
  }

  // Inside a transaction: the ticket it names is taken only if the score is stored.
  void InsertScore(StoredScore& s) {
    if (!s.ticket.empty()) {
      auto st = Run(sql::kTakeTicket);
      st.Bind(1, s.ticket).Bind(2, s.user_id).Bind(3, s.ticket_expired_us);
      // This runs before the score is bound, so whatever it notes in `s` reaches the insert. A
      // ticket that could not be taken is passed on as nullopt; that alone raises no error at this
      // point.
      NoteTicket(s, st.Step() ? std::optional<Ticket>(Ticket{st.Int(0), st.Int(1)}) : std::nullopt);
      st.Finish();
    }
    auto st = Run(sql::kAddScore);
    st.Bind(1, s.points).Bind(2, s.hit).Bind(3, s.time_ns).Bind(4, s.name).Bind(5, s.version);
    st.Bind(6, s.date_us).Bind(7, s.user_id).Bind(8, std::int64_t{s.proof}).Bind(9, s.replay);
    st.Bind(10, s.run_seed).Bind(11, s.run_us);
    if (!st.Step()) throw StorageError("sqlite: a stored score got no id");
    // The id is known before the commit. If the transaction fails later, s.id is still set but
    // names no row.
    s.id = st.Int(0);
    st.Finish();
  }

  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolling back if anything throws.
  template <typename F>
  void Transaction(F&& body) {
    // BEGIN stands outside the try because its failure leaves nothing to roll back. IMMEDIATE
    // takes the write lock at once, so a busy database is met here and not halfway, when a read
    // has to turn into a write. SQLite does not nest BEGIN, so `body` must not call Transaction.
    Exec("BEGIN IMMEDIATE");
    try {
      // A plain return from `body` commits whatever it has written; only an exception rolls back.
      body();
      Exec("COMMIT");
    } catch (...) {
      // A failed COMMIT may already have rolled back; a second ROLLBACK then fails harmlessly.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void Migrate() {
    // SQLite can roll back schema changes, so a failed step leaves the old schema whole. A second
    // process opening the same file waits at BEGIN and then reads the version the first one left.
    Transaction([&] {
      storage::Migrate(MigrationTarget{[&](const char* script) { Exec(script); },
                                       [&]() -> std::optional<std::int64_t> {
                                         // The version is needed before the constructor fills its
                                         // statement table, so this text is prepared on the spot.
                                         // Close finalizes it with the others.
                                         Statement st(db_, Prepare(sql::kSchemaVersion));
                                         if (!st.Step()) return std::nullopt;
                                         return st.Int(0);
                                       },
                                       [&](std::int64_t version) {
                                         Statement st(db_, Prepare(sql::kSetSchemaVersion));
                                         st.Bind(1, version).Step();
                                       }},
                       kSteps);
    });
  }

  // The prepared statement for one of the table's texts.
  Statement Run(const char* sql) { return Statement(db_, statements_.at(sql)); }

  void Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      // The message is copied before it is freed, and freed before Throw, which does not return.
      // sqlite3_exec may leave no message, in which case the code's general text stands in.
      std::string msg = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
      Throw(rc, "sqlite: " + msg);
    }
  }

  // The statements number their parameters $1, $2, ...; to SQLite that is ?1, ?2, ...
  sqlite3_stmt* Prepare(const char* sql) {
    std::string text = sql;
    // SQLite would take $1 for a name and number such names by first appearance, so in "b = $2 AND
    // a = $1" the $2 would get index 1. "?2" keeps index 2. Every '$' is replaced, so the texts
    // must not use one for anything else.
    std::replace(text.begin(), text.end(), '$', '?');
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(db_, rc, " prepare");
    // The statement is recorded at once, so Close can finalize it even if a later step of the
    // constructor throws.
    prepared_.push_back(stmt);
    return stmt;
  }

  void Close() {
    // sqlite3_close refuses to close a connection that still has statements, so they are finalized
    // first. statements_ holds the same pointers as prepared_ and is only cleared; finalizing
    // through both would free them twice.
    for (auto* s : prepared_) sqlite3_finalize(s);
    prepared_.clear();
    statements_.clear();
    if (db_) sqlite3_close(db_);
    // Null here and the empty lists above make a second Close do nothing.
    db_ = nullptr;
  }

  // Guards the connection and the prepared statements, whose bindings and current row are shared
  // state. The private helpers expect it to be held, except in the constructor, where no other
  // thread has the object yet.
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> prepared_;  // every statement made, finalized on close
  // The table's statements, by their text's address.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace

// The caller owns the storage, and destroying it closes the connection. Errors from opening,
// migrating or preparing come out of this call.
std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path) { return std::make_unique<SqliteStorage>(path); }

}  // namespace quelar::storage
