/*
 * Keeps accounts, tokens, invites, scores and the audit trail in PostgreSQL. A call borrows a
 * connection through pool_.With and runs statements from the shared table in statements.h, inside
 * a Transaction where several changes must stand or fall together. Results are read by column
 * position, and success is often judged by the number of rows a statement returns, so the
 * statements and the code here must change together. News of scores and moderation goes out after
 * the commit, through the listener or a plain pg_notify. The constructor brings the schema up to
 * date; Watch starts and stops the listener.
 */
#include "storage/pg_storage.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/migration.h"
#include "storage/pg_connection.h"
#include "storage/pg_listener.h"
#include "storage/statements.h"

namespace quelar::storage {
namespace {

using pg::Connection;
using pg::Param;
using pg::Result;

// Any number will do, as long as it stays the same: instances starting together take turns at
// creating the schema.
constexpr const char* kMigrationLock = "7315420961";

// The schema's steps in PostgreSQL's types (migration.h runs them).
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
    // Moderation: scores are hidden and accounts disabled, never deleted; each change is audited.
    R"sql(
ALTER TABLE scores ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
CREATE TABLE audit (
  id BIGSERIAL PRIMARY KEY,
  at_us BIGINT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  reason TEXT NOT NULL
);
)sql",
    // Where each account signed in from, for logins while strangers guess at its name.
    R"sql(
CREATE TABLE known_prefixes (
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  prefix TEXT NOT NULL,
  seen_us BIGINT NOT NULL,
  PRIMARY KEY (user_id, prefix)
);
)sql",
    // Names compared without ASCII case (lower() in the C collation folds ASCII alone); accounts
    // that already differ in case only are twins and keep working. Tokens end a year after their
    // sign-in whatever their refreshes; those from before end when they expire. Invites.
    R"sql(
ALTER TABLE users ADD COLUMN folded TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN twin INTEGER NOT NULL DEFAULT 0;
UPDATE users SET folded = lower(name COLLATE "C");
UPDATE users SET twin = 1 WHERE folded IN (SELECT folded FROM users GROUP BY folded HAVING COUNT(*) > 1);
CREATE INDEX users_folded ON users(folded);
CREATE UNIQUE INDEX users_folded_once ON users(folded) WHERE twin = 0;
ALTER TABLE tokens ADD COLUMN ends_us BIGINT NOT NULL DEFAULT 0;
UPDATE tokens SET ends_us = expires_us;
CREATE TABLE invites (
  id BIGSERIAL PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  uses INTEGER NOT NULL,
  used INTEGER NOT NULL,
  created_us BIGINT NOT NULL,
  expires_us BIGINT NOT NULL,
  revoked INTEGER NOT NULL
);
CREATE INDEX audit_action ON audit(action, id);
)sql",
    R"sql(
ALTER TABLE scores ADD COLUMN proof INTEGER NOT NULL DEFAULT 0;
ALTER TABLE scores ADD COLUMN replay TEXT NOT NULL DEFAULT '';
ALTER TABLE scores ADD COLUMN run_seed BIGINT NOT NULL DEFAULT 0;
ALTER TABLE scores ADD COLUMN run_us BIGINT NOT NULL DEFAULT 0;
CREATE TABLE run_tickets (
  ticket TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id),
  seed BIGINT NOT NULL,
  issued_us BIGINT NOT NULL,
  used INTEGER NOT NULL
);
CREATE INDEX run_tickets_age ON run_tickets(issued_us);
)sql",
    // Which server plays a waiting replay, and until when.
    R"sql(
ALTER TABLE scores ADD COLUMN proof_held_until_us BIGINT NOT NULL DEFAULT 0;
)sql",
};
// Relies on the first eight columns coming in exactly this order; callers whose statements return
// more read those from column 8 on.
StoredScore ScoreAt(const Result& r, int row) {
  return StoredScore{r.Int(row, 0),  r.Int(row, 1),  r.Int(row, 2), r.Int(row, 3),
                     r.Text(row, 4), r.Text(row, 5), r.Int(row, 6), r.Int(row, 7)};
}

// Holds no copy of the data, so several instances can share one database. Its own state is the
// connections and the listener, and only the listener pointer needs a lock here, since Watch may
// replace it while requests announce scores.
class PostgresStorage final : public Storage {
 public:
  // A configured count of zero or less still gives one connection. The schema is migrated before
  // the constructor ends, so no request meets an old one, and a failure there leaves no storage
  // object behind.
  explicit PostgresStorage(const PostgresOptions& o)
      : connector_(o), pool_(connector_, std::max(1, o.connections), reach_) {
    pool_.With([&](Connection& s) {
      s.Transaction([&] { Migrate(s); });
      return 0;
    });
  }

  // Watching nothing joins the listener's thread and drops the state callback while the pool and
  // the connector are still alive.
  ~PostgresStorage() override { Watch({}); }

  // True when an account was made or its password replaced; false when AddUser finds the name
  // taken. With `replace`, a name not found falls through to making the account.
  bool PutUser(const std::string& name, const std::string& password_hash, bool replace) override {
    return pool_.With([&](Connection& s) {
      bool made = false;
      s.Transaction([&] {
        if (replace) {
          if (auto user = Find(s, name)) {
            s.Run(sql::kSetPassword, {user->id, password_hash});
            // In the same transaction as the new password, so that no sign-in made with the old
            // one outlives it.
            s.Run(sql::kDropTokensOf, {user->id});
            made = true;
            return;
          }
        }
        made = AddUser(s, name, password_hash).has_value();
      });
      return made;
    });
  }

  std::optional<User> FindUser(const std::string& name) override {
    return pool_.With([&](Connection& s) { return Find(s, name); });
  }

  Registered Register(const std::string& name, const std::string& password_hash, const std::string& invite,
                      std::int64_t now_us) override {
    return pool_.With([&](Connection& s) {
      Registered r;
      try {
        s.Transaction([&] {
          auto id = AddUser(s, name, password_hash);
          // A refusal is thrown rather than returned because Transaction rolls back only on an
          // exception. It is caught outside the transaction and becomes the result.
          if (!id) throw Registration::kNameTaken;
          std::string how = "open";
          if (!invite.empty()) {
            // The account already exists inside the transaction at this point; a refused invite
            // throws and takes it back too. The second query runs only after the first gave no
            // row, to tell a used-up invite from a bad one.
            auto use = s.Run(sql::kUseInvite, {invite, now_us});
            if (use.Rows() == 0) {
              throw s.Run(sql::kInviteUsedUp, {invite, now_us}).Rows() > 0 ? Registration::kInviteUsedUp
                                                                           : Registration::kBadInvite;
            }
            how = "invite " + std::to_string(use.Int(0, 0));
          }
          // The audit entry shares the transaction, so an account is never registered without its
          // record. It names the invite by id, as in "invite 7", and not by its code.
          s.Run(sql::kAddAudit, {now_us, "register", name, how});
          r.user_id = *id;
        });
      } catch (Registration refused) {
        r.result = refused;
      }
      return r;
    });
  }

  void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us, std::int64_t ends_us,
                std::int64_t now_us, int max_live) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] {
        s.Run(sql::kDropExpiredTokens, {now_us});
        // The hash is raw bytes for a BYTEA column, hence Param::Bytes; as text it could be
        // misread or cut at a zero byte. Trimming to max_live comes after this insert, so that the
        // new token is counted.
        s.Run(sql::kAddToken, {Param::Bytes(token_hash), user_id, expires_us, now_us, ends_us});
        s.Run(sql::kDropOldestTokens, {user_id, max_live});
      });
      return 0;
    });
  }

  std::optional<std::int64_t> FindToken(const std::string& token_hash, std::int64_t now_us) override {
    return pool_.With([&](Connection& s) -> std::optional<std::int64_t> {
      auto r = s.Run(sql::kFindToken, {Param::Bytes(token_hash), now_us});
      if (r.Rows() == 0) return std::nullopt;
      return r.Int(0, 0);
    });
  }

  // Swaps the old token for a new one in one transaction, so a failure leaves the old one in use.
  // Nothing comes back when the old token is not found or its final end has passed.
  std::optional<RefreshedToken> RefreshToken(const std::string& old_hash, const std::string& new_hash,
                                             std::int64_t now_us, std::int64_t idle_us) override {
    return pool_.With([&](Connection& s) {
      std::optional<RefreshedToken> out;
      s.Transaction([&] {
        auto r = s.Run(sql::kTakeToken, {Param::Bytes(old_hash), now_us});
        if (r.Rows() == 0) return;
        RefreshedToken t{r.Int(0, 0), r.Int(0, 1)};
        // Returning here does not throw, so the transaction commits and whatever taking the old
        // token changed is kept.
        if (t.ends_us <= now_us) return;
        // The new expiry never passes the end set at sign-in. With now 90, idle 30 and end 100,
        // the token expires at 100, not 120; ends_us is handed on unchanged, so refreshing cannot
        // move it.
        s.Run(sql::kAddToken,
              {Param::Bytes(new_hash), t.user_id, std::min(now_us + idle_us, t.ends_us), now_us, t.ends_us});
        out = t;
      });
      return out;
    });
  }

  bool DropToken(const std::string& token_hash) override {
    // Rows() counts returned rows, not affected ones, so the statement has to return a row for
    // what it deletes.
    return pool_.With([&](Connection& s) { return s.Run(sql::kDropToken, {Param::Bytes(token_hash)}).Rows() > 0; });
  }

  std::int64_t AddInvite(const std::string& code, int uses, std::int64_t expires_us, std::int64_t now_us) override {
    return pool_.With([&](Connection& s) {
      std::int64_t made = 0;
      s.Transaction([&] {
        // The new id comes back as a row and is needed at once for the audit entry, which records
        // "invite 7" and "uses 5" for the seventh id and five uses.
        made = s.Run(sql::kAddInvite, {code, uses, now_us, expires_us}).Int(0, 0);
        s.Run(sql::kAddAudit, {now_us, "invite", "invite " + std::to_string(made), "uses " + std::to_string(uses)});
      });
      return made;
    });
  }

  std::vector<Invite> Invites() override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kInvites);
      std::vector<Invite> out;
      for (int i = 0; i < r.Rows(); ++i) {
        out.push_back({r.Int(i, 0), r.Text(i, 1), static_cast<int>(r.Int(i, 2)), static_cast<int>(r.Int(i, 3)),
                       r.Int(i, 4), r.Int(i, 5), r.Int(i, 6) != 0});
      }
      return out;
    });
  }

  bool RevokeInvite(const std::string& code, std::int64_t now_us) override {
    return pool_.With([&](Connection& s) {
      bool f = false;
      s.Transaction([&] {
        auto r = s.Run(sql::kRevokeInvite, {code});
        f = r.Rows() == 1;
        // Written only when a row came back, so revoking an unknown code leaves no audit entry and
        // returns false.
        if (f) s.Run(sql::kAddAudit, {now_us, "revoke-invite", "invite " + std::to_string(r.Int(0, 0)), ""});
      });
      return f;
    });
  }

  void AddKnownPrefix(std::int64_t user_id, const std::string& prefix, std::int64_t now_us, int keep) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] {
        // Adding comes before trimming, so that the prefix just seen counts among the `keep` that
        // remain.
        s.Run(sql::kAddKnownPrefix, {user_id, prefix, now_us});
        s.Run(sql::kDropOldPrefixes, {user_id, keep});
      });
      return 0;
    });
  }

  bool IsKnownPrefix(std::int64_t user_id, const std::string& prefix) override {
    return pool_.With([&](Connection& s) { return s.Run(sql::kFindKnownPrefix, {user_id, prefix}).Rows() == 1; });
  }

  void AddScore(StoredScore& score) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] { Insert(s, score); });
      return 0;
    });
    // Reached only once COMMIT has answered, since a failure throws out of With. Insert has filled
    // in the id by then, and the id is all that an announcement carries.
    Announce(score);
  }

  // Stores the score and the answer under the client's key, or returns the answer recorded earlier
  // with its request hash, which lets the caller compare the requests. An empty result means that
  // this call stored the score.
  std::optional<Replay> AddScoreOnce(StoredScore& score, const IdempotencyKey& key,
                                     const RecordedAnswer& answer) override {
    // Two instances may take the same key at once; the loser's INSERT of the key fails on its
    // primary key, and its second round finds the winner's answer.
    for (int round = 0;; ++round) {
      try {
        return pool_.With([&](Connection& s) {
          std::optional<Replay> replay;
          s.Transaction([&] {
            // Old keys go first, so that one past its time is treated as new by the lookup that
            // follows.
            s.Run(sql::kDropOldKeys, {key.since_us});
            auto r = s.Run(sql::kFindKey, {score.user_id, key.key});
            if (r.Rows() > 0) {
              replay = Replay{RecordedAnswer{static_cast<int>(r.Int(0, 1)), r.Text(0, 2)}, r.Bytes(0, 0)};
              return;
            }
            Insert(s, score);
            // The key is stored in the score's own transaction: when it collides with another
            // instance's, the score inserted just above is rolled back with it, and one request
            // cannot store two scores.
            s.Run(sql::kAddKey,
                  {score.user_id, key.key, Param::Bytes(key.request_hash), answer.status, answer.body, score.date_us});
          });
          // The connection is still lent out here, but the transaction is over and announcing only
          // queues the id.
          if (!replay) Announce(score);
          return replay;
        });
      } catch (const StorageError& e) {
        // 23505 is unique_violation; on any other constraint it is a fault of its own.
        if (round > 0 || e.code().sqlstate != "23505" || e.code().constraint != "idempotency_keys_pkey") throw;
      }
    }
  }

  std::vector<StoredScore> TopScores(const std::string& version, int limit, bool proven_only) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kTopScores, {version, limit, proven_only ? 1 : 0});
      std::vector<StoredScore> out;
      for (int i = 0; i < r.Rows(); ++i) {
        out.push_back(ScoreAt(r, i));
        // ScoreAt reads eight columns; the proof state is the ninth.
        out.back().proof = static_cast<int>(r.Int(i, 8));
      }
      return out;
    });
  }

  void AddTicket(std::int64_t user_id, const std::string& ticket, std::int64_t seed, std::int64_t now_us,
                 std::int64_t expired_us) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] {
        s.Run(sql::kDropOldTickets, {expired_us});
        s.Run(sql::kAddTicket, {ticket, user_id, seed, now_us});
      });
      return 0;
    });
  }

  void SetProof(std::int64_t score_id, int proof) override {
    pool_.With([&](Connection& s) { return s.Run(sql::kSetProof, {score_id, proof}).Rows(); });
  }

  bool ClaimProof(std::int64_t score_id, std::int64_t until_us, std::int64_t now_us) override {
    // No read comes before the claim: one statement both tests and takes it, and a returned row
    // means that this caller holds the replay until until_us.
    return pool_.With([&](Connection& s) { return s.Run(sql::kClaimProof, {score_id, until_us, now_us}).Rows() == 1; });
  }

  // The columns have an order of their own here, so ScoreAt does not fit: points come first, and
  // name and version last. The id is taken from the argument, as the statement does not return it
  // in these columns.
  std::optional<RunRecord> RunOf(std::int64_t score_id) override {
    return pool_.With([&](Connection& s) -> std::optional<RunRecord> {
      auto r = s.Run(sql::kRunOf, {score_id});
      if (r.Rows() == 0) return std::nullopt;
      RunRecord run;
      run.score.id = score_id;
      run.score.points = r.Int(0, 0);
      run.score.hit = r.Int(0, 1);
      run.score.time_ns = r.Int(0, 2);
      run.score.date_us = r.Int(0, 3);
      run.score.user_id = r.Int(0, 4);
      run.score.proof = static_cast<int>(r.Int(0, 5));
      run.score.replay = r.Text(0, 6);
      run.score.run_seed = r.Int(0, 7);
      run.score.run_us = r.Int(0, 8);
      run.listable = r.Int(0, 9) != 0;
      run.score.name = r.Text(0, 10);
      run.score.version = r.Text(0, 11);
      return run;
    });
  }

  std::vector<std::int64_t> AwaitingProof(const std::string& version, int limit) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kAwaitingProof, {version, limit});
      std::vector<std::int64_t> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int(i, 0));
      return out;
    });
  }

  void AddScoreKeepingBest(StoredScore& score, int keep) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] {
        Insert(s, score);
        // Runs after the insert, so the new score competes with the older ones. Should it be
        // trimmed away itself, the id announced below names no row and the listeners add nothing.
        s.Run(sql::kKeepBestScores, {score.version, keep});
      });
      return 0;
    });
    Announce(score);
  }

  std::vector<std::string> Versions() override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kVersions);
      std::vector<std::string> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
      return out;
    });
  }

  std::vector<ExportedScore> ScoresAfter(std::int64_t after_id, int limit) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kScoresAfter, {after_id, limit});
      std::vector<ExportedScore> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back({ScoreAt(r, i), r.Text(i, 8)});
      return out;
    });
  }

  // Imports the batch as a whole: one failing score or account undoes everything, and nothing is
  // announced. The caller's entries receive their new account and score ids in place.
  void ImportScores(std::vector<ExportedScore>& scores) override {
    pool_.With([&](Connection& s) {
      s.Transaction([&] {
        for (auto& e : scores) {
          // Sees accounts made earlier in this same transaction, so three scores of one new
          // account create it once.
          auto user = Find(s, e.account);
          if (!user) {
            auto id = AddUser(s, e.account, kNoPasswordHash);
            if (!id) throw StorageError("postgresql: account " + e.account + " could not be made for the import");
            user = User{*id, e.account, kNoPasswordHash, false};
          }
          e.score.user_id = user->id;
          Insert(s, e.score);
        }
      });
      return 0;
    });
    for (const auto& e : scores) Announce(e.score);
  }

  std::vector<ListedScore> ListScores(const ScoreFilter& f, int limit) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kListScores, {f.version, f.name, f.account, limit});
      std::vector<ListedScore> out;
      for (int i = 0; i < r.Rows(); ++i) out.push_back({ScoreAt(r, i), r.Text(i, 8), r.Int(i, 9) != 0});
      return out;
    });
  }

  bool SetScoreHidden(std::int64_t id, bool hidden, const std::string& reason, std::int64_t now_us) override {
    bool found = pool_.With([&](Connection& s) {
      bool f = false;
      s.Transaction([&] {
        // One returned row means the score exists; the same flag decides whether the change is
        // audited, announced and reported as found.
        f = s.Run(sql::kSetScoreHidden, {id, hidden ? 1 : 0}).Rows() == 1;
        if (f) s.Run(sql::kAddAudit, {now_us, hidden ? "remove-score" : "restore-score", std::to_string(id), reason});
      });
      return f;
    });
    if (found) AnnounceChange();
    return found;
  }

  bool SetUserDisabled(const std::string& name, bool disabled, const std::string& reason,
                       std::int64_t now_us) override {
    bool found = pool_.With([&](Connection& s) {
      bool f = false;
      s.Transaction([&] {
        f = s.Run(sql::kSetUserDisabled, {name, disabled ? 1 : 0}).Rows() == 1;
        if (!f) return;
        // Disabling ends the account's sign-ins in the same transaction. Enabling does not bring
        // them back, so the user has to sign in again.
        if (disabled) s.Run(sql::kDropUserTokens, {name});
        s.Run(sql::kAddAudit, {now_us, disabled ? "disable-user" : "enable-user", name, reason});
      });
      return f;
    });
    if (found) AnnounceChange();
    return found;
  }

  std::vector<AuditEntry> AuditAfter(std::int64_t after_id, int limit) override {
    return pool_.With([&](Connection& s) {
      auto r = s.Run(sql::kAuditAfter, {after_id, limit});
      std::vector<AuditEntry> out;
      for (int i = 0; i < r.Rows(); ++i)
        out.push_back({r.Int(i, 0), r.Int(i, 1), r.Text(i, 2), r.Text(i, 3), r.Text(i, 4)});
      return out;
    });
  }

  std::int64_t LastAuditId() override {
    // The statement must give one row with a number even for an empty audit table, because Int
    // throws on an empty value.
    return pool_.With([&](Connection& s) { return s.Run(sql::kLastAuditId).Int(0, 0); });
  }

  void Watch(StorageEvents events) override {
    std::lock_guard lock(listener_mu_);
    // The old listener goes first: its thread is joined before the callback changes, so it cannot
    // report to the new one. SetListener gets a copy of the state callback, as the events are
    // moved into the new listener afterwards. Empty events leave no listener running.
    listener_.reset();
    reach_.SetListener(events.state);
    if (events.score_added || events.resync || events.state || events.changed)
      listener_ = std::make_unique<pg::Listener>(connector_, pool_, reach_, std::move(events));
  }

 private:
  static std::optional<User> Find(Connection& s, const std::string& name) {
    // Passes the name both as typed and folded, since accounts that differ only in case may exist
    // side by side as twins and the exact name has to tell them apart.
    auto r = s.Run(sql::kFindUser, {name, FoldName(name)});
    if (r.Rows() == 0) return std::nullopt;
    return User{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2), r.Int(0, 3) != 0};
  }

  // The new account's id, or nothing when the name is taken in any case.
  static std::optional<std::int64_t> AddUser(Connection& s, const std::string& name, const std::string& password_hash) {
    // A taken name must come back as no row, not as an error: PostgreSQL refuses further
    // statements in a transaction after an error, and callers go on to use theirs.
    auto r = s.Run(sql::kAddUser, {name, password_hash, FoldName(name)});
    if (r.Rows() == 0) return std::nullopt;
    return r.Int(0, 0);
  }

  // Tells every instance (this one too) to rebuild its lists. The operator's command is a process
  // of its own that does not listen, so it sends the signal on a connection of the pool.
  void AnnounceChange() {
    try {
      // Run outside a transaction, the statement commits by itself and the notification goes out
      // at once.
      pool_.With([&](Connection& s) { return s.Run("SELECT pg_notify($1, $2)", {pg::kChannel, pg::kChanged}).Rows(); });
    } catch (const StorageError&) {
      // The change is committed; the servers' periodic re-reads see the audit table move.
    }
  }

  // Tells the other instances of a committed score. A process that does not listen (add-user,
  // import) announces nothing; the servers' re-reads find what it stored.
  void Announce(const StoredScore& score) {
    // The lock keeps Watch from destroying the listener during the call.
    std::lock_guard lock(listener_mu_);
    if (listener_) listener_->Announce(score);
  }

  // Inside a transaction: the ticket it names is taken only if the score is stored.
  static void Insert(Connection& s, StoredScore& score) {
    if (!score.ticket.empty()) {
      // A ticket that cannot be taken does not stop the insert; NoteTicket is told of it with an
      // empty value. It runs before the insert so that what it sets on the score is stored with
      // the row.
      auto taken = s.Run(sql::kTakeTicket, {score.ticket, score.user_id, score.ticket_expired_us});
      NoteTicket(score,
                 taken.Rows() == 0 ? std::nullopt : std::optional<Ticket>(Ticket{taken.Int(0, 0), taken.Int(0, 1)}));
    }
    auto r = s.Run(sql::kAddScore, {score.points, score.hit, score.time_ns, score.name, score.version, score.date_us,
                                    score.user_id, score.proof, score.replay, score.run_seed, score.run_us});
    // Written to the caller's score before the commit, so the id counts only once the transaction
    // has succeeded.
    score.id = r.Int(0, 0);
  }

  static void Migrate(Connection& s) {
    // Must come before the version is read: a second instance waits here until the first commits,
    // then finds the finished schema. The lock belongs to the transaction, so commit or rollback
    // frees it.
    s.Run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
    // Steps go through Script because a prepared statement can hold only one command. PostgreSQL
    // rolls back schema changes too, so a failing step leaves the schema as it was.
    storage::Migrate(MigrationTarget{[&](const char* script) { s.Script(script); },
                                     [&]() -> std::optional<std::int64_t> {
                                       auto r = s.Run(sql::kSchemaVersion);
                                       if (r.Rows() == 0) return std::nullopt;
                                       return r.Int(0, 0);
                                     },
                                     [&](std::int64_t version) { s.Run(sql::kSetSchemaVersion, {version}); }},
                     kSteps);
  }

  // Members are destroyed in reverse order, and the pool and the listener keep references to those
  // declared above them, so this order must stay.
  pg::Reachability reach_;
  pg::Connector connector_;
  pg::Pool pool_;
  std::mutex listener_mu_;
  std::unique_ptr<pg::Listener> listener_;  // goes before the pool it invalidates
};

}  // namespace

// Connects and migrates before returning, so an unreachable database or a failed step shows here
// as an exception.
std::unique_ptr<Storage> OpenPostgresStorage(const PostgresOptions& options) {
  return std::make_unique<PostgresStorage>(options);
}

}  // namespace quelar::storage
