// What the score server keeps between runs: accounts, login tokens (as hashes), scores and the
// answers given to submissions that carried an idempotency key. The server talks to this
// interface only, so that another engine can take SQLite's place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelar::storage {

// What the engine said went wrong, so that callers tell failures apart by code rather than by the
// wording of a message, which the engine may change.
struct ErrorCode {
  // SQLite's extended result code (its low byte is the primary code); 0 for other engines.
  int sqlite = 0;
  // PostgreSQL's SQLSTATE; empty when the server gave none (the connection failed).
  std::string sqlstate;
  // The constraint a PostgreSQL statement broke, when it broke one.
  std::string constraint;
  // The database was written by a newer program: a schema version above what this one knows.
  bool newer_schema = false;

  int sqlite_primary() const { return sqlite & 0xFF; }
};

// Any failure of the engine (corrupt file, a schema from a newer program). The server answers 500.
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& what, ErrorCode code = {})
      : std::runtime_error(what), code_(std::move(code)) {}
  const ErrorCode& code() const { return code_; }

 private:
  ErrorCode code_;
};

// A failure that passes: the disk is full, the database is busy or out of reach for a while. The
// server answers 503 with Retry-After and keeps serving the lists from memory.
class StorageUnavailable : public StorageError {
 public:
  using StorageError::StorageError;
};

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string password_hash;  // an Argon2id string as libsodium writes it
  bool disabled = false;      // by an operator: no login, no token, no score on a list
};

struct StoredScore {
  std::int64_t id = 0;  // order of arrival; breaks ties between equal dates
  std::int64_t points = 0;
  std::int64_t hit = 0;
  std::int64_t time_ns = 0;
  std::string name;
  std::string version;
  std::int64_t date_us = 0;  // microseconds since the Unix epoch, set by the server
  std::int64_t user_id = 0;
  int proof = 0;  // a Proof
  // Kept when it is stored, never read back with the score (RunOf reads it).
  std::string replay = {};    // the replay file as sent: standard base64; empty when none came
  std::int64_t run_seed = 0;  // the run ticket's seed, as the bits of an unsigned number
  std::int64_t run_us = 0;    // when the ticket was issued
  // The run ticket the score names (empty: none). It is taken in the transaction that stores the
  // score, so that a score that could not be stored leaves it unused for the client's retry. Taken,
  // it sets run_seed, run_us and kAwaitingProof; unknown, another account's, used or issued before
  // `ticket_expired_us`, it makes the score kRefused.
  std::string ticket = {};
  std::int64_t ticket_expired_us = 0;
};

// Where a score stands with its replay.
enum Proof : int {
  kUnproven = 0,       // sent without a replay, or its replay ran past the CPU it was allowed
  kAwaitingProof = 1,  // its replay waits to be played again
  kProven = 2,
  kRefused = 3,       // its replay does not make the score it claims, as the ticket allowed
  kCannotVerify = 4,  // recorded by another version of the rules: never proven here
};

// A run ticket, as a score that names it finds it.
struct Ticket {
  std::int64_t seed = 0;  // the bits of an unsigned number
  std::int64_t issued_us = 0;
};

// For the engines: what taking the ticket a score names makes of the score.
inline void NoteTicket(StoredScore& s, const std::optional<Ticket>& taken) {
  if (!taken) {
    s.proof = kRefused;
    return;
  }
  s.proof = kAwaitingProof;
  s.run_seed = taken->seed;
  s.run_us = taken->issued_us;
}

// What playing a score's replay again needs, read back by its id.
struct RunRecord {
  StoredScore score;      // with the replay and its ticket
  bool listable = false;  // neither hidden nor of a disabled account
};

// The order of every top list, for rows in memory: more points first, then the earlier score, then
// the one that arrived first. The statements order rows in the database the same way.
inline bool RanksAbove(const StoredScore& a, const StoredScore& b) {
  if (a.points != b.points) return a.points > b.points;
  if (a.date_us != b.date_us) return a.date_us < b.date_us;
  return a.id < b.id;
}

// The answer a submission got, kept with its idempotency key so that a retry gets it again.
struct RecordedAnswer {
  int status = 0;
  std::string body;
};

struct IdempotencyKey {
  std::string key;            // as the client sent it; keys are per account
  std::string request_hash;   // a digest of the submission, to tell a retry from another score
  std::int64_t since_us = 0;  // keys recorded before this moment are forgotten
};

struct Replay {
  RecordedAnswer answer;
  std::string request_hash;  // of the submission that was stored under the key
};

// A score as export writes it and import reads it: ids are the database's own, so the account
// travels by name.
struct ExportedScore {
  StoredScore score;
  std::string account;
};

// A score as an operator sees it: with its account and whether it is hidden from the lists.
struct ListedScore {
  StoredScore score;
  std::string account;
  bool hidden = false;
};

// Which scores an operator asks for; an empty field matches every score.
struct ScoreFilter {
  std::string version;
  std::string name;     // the name shown on the list
  std::string account;  // the account that sent it
};

// One moderation action, kept for good.
struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t at_us = 0;
  // "remove-score", "restore-score", "disable-user", "enable-user", "register", "invite",
  // "revoke-invite"
  std::string action;
  std::string target;  // the score's id or the account's name
  std::string reason;
};

// A code an operator hands out so that someone may make an account while registration asks for one.
struct Invite {
  std::int64_t id = 0;
  std::string code;
  int uses = 0;  // accounts it may make
  int used = 0;
  std::int64_t created_us = 0;
  std::int64_t expires_us = 0;
  bool revoked = false;
};

// How an account a player asked for came out. Nothing is written unless it was made.
enum class Registration { kMade, kNameTaken, kBadInvite, kInviteUsedUp };

struct Registered {
  Registration result = Registration::kMade;
  std::int64_t user_id = 0;  // when made
};

// A token that was handed in for a new one: whose it was, and the moment its sign-in ends.
struct RefreshedToken {
  std::int64_t user_id = 0;
  std::int64_t ends_us = 0;
};

// Account names are one account whatever the case of their ASCII letters: "Ace" and "ace" are the
// same name. This is the form they are compared in.
std::string FoldName(std::string_view name);

// What a database shared by several servers tells each of them. Called on a thread of the storage.
struct StorageEvents {
  // A score that some server stored (this one included), once committed.
  std::function<void(const StoredScore&)> score_added;
  // Notifications may have been missed (the connection came back): read the lists again.
  std::function<void()> resync;
  // The database became reachable again (true) or stopped being reachable (false), with why.
  std::function<void(bool reachable, const std::string& why)> state;
  // A score was hidden or shown, or an account disabled or enabled: rebuild the lists.
  std::function<void()> changed;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Adds an account; false when the name (in any case) is taken and `replace` is false. With
  // `replace` the account FindUser finds gets the new hash and loses its tokens.
  virtual bool PutUser(const std::string& name, const std::string& password_hash, bool replace) = 0;
  // The account of that name in any case. Databases from before names were compared so may hold
  // several that differ in case only: the one spelled exactly so wins, else the oldest.
  virtual std::optional<User> FindUser(const std::string& name) = 0;
  // Makes an account a player asked for, unless its name is taken in any case, spending one use
  // of `invite` when it is not empty; writes a "register" audit row, all in one transaction.
  virtual Registered Register(const std::string& name, const std::string& password_hash, const std::string& invite,
                              std::int64_t now_us) = 0;

  // Keeps a new token (as its hash) that lasts until `expires_us` unless refreshed, and never
  // past `ends_us`; drops, in the same transaction, the account's oldest tokens beyond `max_live`
  // and every token that expired by `now_us`.
  virtual void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us,
                        std::int64_t ends_us, std::int64_t now_us, int max_live) = 0;
  // The account that holds a token that is still valid at `now_us`.
  virtual std::optional<std::int64_t> FindToken(const std::string& token_hash, std::int64_t now_us) = 0;
  // Ends a valid token and keeps `new_hash` in its place, for the same account and the same end
  // of its sign-in, lasting until min(now_us + idle_us, that end); nothing when the old one is not
  // valid at `now_us` or its account is disabled.
  virtual std::optional<RefreshedToken> RefreshToken(const std::string& old_hash, const std::string& new_hash,
                                                     std::int64_t now_us, std::int64_t idle_us) = 0;
  // Ends a token; false when there was none.
  virtual bool DropToken(const std::string& token_hash) = 0;

  // Invites, each change with an audit row. A code is kept as given (FoldName'd by the caller).
  virtual std::int64_t AddInvite(const std::string& code, int uses, std::int64_t expires_us, std::int64_t now_us) = 0;
  virtual std::vector<Invite> Invites() = 0;
  // False when no invite has that code or it was revoked already.
  virtual bool RevokeInvite(const std::string& code, std::int64_t now_us) = 0;

  // The networks (the server's client keys) an account signed in from, so that a login from one of
  // them can be let through while strangers have spent the name's budget of wrong passwords.
  // Remembers `prefix` as seen at `now_us` and keeps, in the same transaction, only the account's
  // `keep` most recently seen.
  virtual void AddKnownPrefix(std::int64_t user_id, const std::string& prefix, std::int64_t now_us, int keep) = 0;
  virtual bool IsKnownPrefix(std::int64_t user_id, const std::string& prefix) = 0;

  // Stores a score durably before returning, taking the ticket it names (see StoredScore); fills in
  // its id.
  virtual void AddScore(StoredScore& score) = 0;
  // Stores a score and records `answer` under the account's key, in one transaction. When the
  // account recorded the same key at or after `key.since_us`, stores nothing and returns what was
  // recorded instead.
  virtual std::optional<Replay> AddScoreOnce(StoredScore& score, const IdempotencyKey& key,
                                             const RecordedAnswer& answer) = 0;
  // The best `limit` scores of a version: points descending, then earlier date, then arrival;
  // with `proven_only`, only those whose replay was proven.
  virtual std::vector<StoredScore> TopScores(const std::string& version, int limit, bool proven_only = false) = 0;

  // Keeps a run ticket the account was handed, dropping every ticket issued before `expired_us`.
  virtual void AddTicket(std::int64_t user_id, const std::string& ticket, std::int64_t seed, std::int64_t now_us,
                         std::int64_t expired_us) = 0;
  virtual void SetProof(std::int64_t score_id, int proof) = 0;
  // Holds a waiting score's proof for this server until `until_us`; false when it no longer waits
  // or another server holds it past `now_us`.
  virtual bool ClaimProof(std::int64_t score_id, std::int64_t until_us, std::int64_t now_us) = 0;
  virtual std::optional<RunRecord> RunOf(std::int64_t score_id) = 0;
  // The ids of a version's best `limit` scores that wait for a proof, best first.
  virtual std::vector<std::int64_t> AwaitingProof(const std::string& version, int limit) = 0;
  // Stores a score and, in the same transaction, drops every score of its version but the best
  // `keep`, in the order of TopScores (the game's local list, which never shows more).
  virtual void AddScoreKeepingBest(StoredScore& score, int keep) = 0;
  virtual std::vector<std::string> Versions() = 0;

  // Every score with an id above `after_id`, in id order, at most `limit`; for export.
  virtual std::vector<ExportedScore> ScoresAfter(std::int64_t after_id, int limit) = 0;
  // Stores scores as they are (their dates included) in one transaction, under the named accounts;
  // an account that does not exist is made with a hash no password matches. Fills in the ids.
  virtual void ImportScores(std::vector<ExportedScore>& scores) = 0;

  // Moderation: nothing is ever deleted, only hidden, and each change is an audit row written in
  // the same transaction. Each answers false when the score or account does not exist.
  virtual std::vector<ListedScore> ListScores(const ScoreFilter& filter, int limit) = 0;
  virtual bool SetScoreHidden(std::int64_t id, bool hidden, const std::string& reason, std::int64_t now_us) = 0;
  // Disabling also ends the account's tokens.
  virtual bool SetUserDisabled(const std::string& name, bool disabled, const std::string& reason,
                               std::int64_t now_us) = 0;
  virtual std::vector<AuditEntry> AuditAfter(std::int64_t after_id, int limit) = 0;
  // The newest audit row's id of an action that changes a list (a score hidden or shown, an
  // account disabled or enabled), 0 when there is none: a server that sees it change rebuilds its
  // lists.
  virtual std::int64_t LastAuditId() = 0;

  // Starts telling `events` (empty events: stops, and no callback runs once this returns). An
  // engine that only one process uses has nothing to tell.
  virtual void Watch(StorageEvents events) { (void)events; }
};

// The hash of accounts that exist only because scores were imported for them: no Argon2id string,
// so that no password logs in until an operator sets one with add-user --replace.
inline constexpr const char* kNoPasswordHash = "!";

// Opens (creating or upgrading if needed) an SQLite database in WAL mode. Throws StorageError.
std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path);

}  // namespace quelar::storage
