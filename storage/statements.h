// Every statement the storage runs, once for both engines. Parameters are written $1, $2, ... as
// PostgreSQL reads them; the SQLite storage hands them to SQLite as ?1, ?2, ..., which binds by
// the same numbers. Only the schema's steps differ between the engines (their types differ), and
// they live with each engine.
#pragma once

namespace quelar::storage::sql {

// The order of every top list: more points first, then the earlier score, then the one that
// arrived first. TopListOrder in storage.h is the same order for rows already in memory.
#define QUELAR_RANKING "points DESC, date_us ASC, id ASC"
#define QUELAR_SCORE_COLUMNS "id, points, hit, time_ns, name, version, date_us, user_id"

// The version of the schema a database has reached; the table is made by the migration itself.
inline constexpr const char* kMakeSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
inline constexpr const char* kSchemaVersion = "SELECT version FROM schema_version";
inline constexpr const char* kClearSchemaVersion = "DELETE FROM schema_version";
inline constexpr const char* kSetSchemaVersion = "INSERT INTO schema_version(version) VALUES($1)";

// Every account has its name folded (FoldName) beside it. New names must be new in any case; the
// partial unique index catches two servers making the same name at once, while accounts from
// before that differ in case only (marked as twins) keep their names.
// Answers the new account's id, or no row when the name is taken in any case: $1 name, $2 hash,
// $3 folded name.
inline constexpr const char* kAddUser =
    "INSERT INTO users(name, password_hash, folded) SELECT $1, $2, $3 "
    "WHERE NOT EXISTS (SELECT 1 FROM users WHERE folded = $3) ON CONFLICT DO NOTHING RETURNING id";
inline constexpr const char* kSetPassword = "UPDATE users SET password_hash = $2 WHERE id = $1";
inline constexpr const char* kDropTokensOf = "DELETE FROM tokens WHERE user_id = $1";
inline constexpr const char* kDropUserTokens =
    "DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE name = $1)";
// $1 the name as asked, $2 folded: the exact spelling first, then the oldest.
inline constexpr const char* kFindUser =
    "SELECT id, name, password_hash, disabled FROM users WHERE folded = $2 "
    "ORDER BY CASE WHEN name = $1 THEN 0 ELSE 1 END, id LIMIT 1";

inline constexpr const char* kDropExpiredTokens = "DELETE FROM tokens WHERE expires_us <= $1";
inline constexpr const char* kAddToken =
    "INSERT INTO tokens(hash, user_id, expires_us, created_us, ends_us) VALUES($1, $2, $3, $4, $5)";
// A refresh takes the old token away in the same statement that finds it, so that two refreshes
// of one token cannot both succeed.
inline constexpr const char* kTakeToken =
    "DELETE FROM tokens WHERE hash = $1 AND expires_us > $2 "
    "AND user_id IN (SELECT id FROM users WHERE disabled = 0) RETURNING user_id, ends_us";
inline constexpr const char* kDropToken = "DELETE FROM tokens WHERE hash = $1 RETURNING user_id";
inline constexpr const char* kDropOldestTokens =
    "DELETE FROM tokens WHERE user_id = $1 AND hash NOT IN "
    "(SELECT hash FROM tokens WHERE user_id = $1 ORDER BY created_us DESC, expires_us DESC LIMIT $2)";
// A disabled account's tokens are dropped when it is disabled; the join keeps one that a
// concurrent login added meanwhile from working.
inline constexpr const char* kFindToken =
    "SELECT t.user_id FROM tokens t JOIN users u ON u.id = t.user_id "
    "WHERE t.hash = $1 AND t.expires_us > $2 AND u.disabled = 0";

inline constexpr const char* kAddKnownPrefix =
    "INSERT INTO known_prefixes(user_id, prefix, seen_us) VALUES($1, $2, $3) "
    "ON CONFLICT(user_id, prefix) DO UPDATE SET seen_us = excluded.seen_us";
inline constexpr const char* kDropOldPrefixes =
    "DELETE FROM known_prefixes WHERE user_id = $1 AND prefix NOT IN "
    "(SELECT prefix FROM known_prefixes WHERE user_id = $1 ORDER BY seen_us DESC, prefix LIMIT $2)";
inline constexpr const char* kFindKnownPrefix = "SELECT 1 FROM known_prefixes WHERE user_id = $1 AND prefix = $2";

// $8 the proof's state, $9 the replay as sent (base64; empty: none), $10 and $11 the seed and the
// moment of its run ticket.
inline constexpr const char* kAddScore =
    "INSERT INTO scores(points, hit, time_ns, name, version, date_us, user_id, proof, replay, run_seed, run_us) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id";
// Columns in the order of ScoreColumns below.
// A list shows neither hidden scores nor those of disabled accounts.
// The score columns and the proof's state; with $3 <> 0 only proven scores.
inline constexpr const char* kTopScores =
    "SELECT " QUELAR_SCORE_COLUMNS
    ", proof FROM scores WHERE version = $1 AND hidden = 0 "
    "AND ($3 = 0 OR proof = 2) "
    "AND user_id NOT IN (SELECT id FROM users WHERE disabled <> 0) ORDER BY " QUELAR_RANKING " LIMIT $2";
inline constexpr const char* kKeepBestScores =
    "DELETE FROM scores WHERE version = $1 AND id NOT IN "
    "(SELECT id FROM scores WHERE version = $1 ORDER BY " QUELAR_RANKING " LIMIT $2)";
inline constexpr const char* kVersions = "SELECT DISTINCT version FROM scores";
// The score columns, then the account's name.
inline constexpr const char* kScoresAfter =
    "SELECT s.id, s.points, s.hit, s.time_ns, s.name, s.version, s.date_us, s.user_id, u.name "
    "FROM scores s JOIN users u ON u.id = s.user_id WHERE s.id > $1 ORDER BY s.id LIMIT $2";

inline constexpr const char* kDropOldKeys = "DELETE FROM idempotency_keys WHERE created_us < $1";
inline constexpr const char* kFindKey =
    "SELECT request_hash, status, body FROM idempotency_keys WHERE user_id = $1 AND key = $2";
inline constexpr const char* kAddKey =
    "INSERT INTO idempotency_keys(user_id, key, request_hash, status, body, created_us) "
    "VALUES($1, $2, $3, $4, $5, $6)";

// Moderation. Every change writes a row of the audit table in its own transaction.
// The score columns, the account's name and whether the score is hidden; an empty filter matches all.
inline constexpr const char* kListScores =
    "SELECT s.id, s.points, s.hit, s.time_ns, s.name, s.version, s.date_us, s.user_id, u.name, s.hidden "
    "FROM scores s JOIN users u ON u.id = s.user_id "
    "WHERE ($1 = '' OR s.version = $1) AND ($2 = '' OR s.name = $2) AND ($3 = '' OR u.name = $3) "
    "ORDER BY s.version, s.points DESC, s.date_us ASC, s.id ASC LIMIT $4";
inline constexpr const char* kSetScoreHidden = "UPDATE scores SET hidden = $2 WHERE id = $1 RETURNING id";
inline constexpr const char* kSetUserDisabled = "UPDATE users SET disabled = $2 WHERE name = $1 RETURNING id";
inline constexpr const char* kAddAudit = "INSERT INTO audit(at_us, action, target, reason) VALUES($1, $2, $3, $4)";
inline constexpr const char* kAuditAfter =
    "SELECT id, at_us, action, target, reason FROM audit WHERE id > $1 ORDER BY id LIMIT $2";
// Only actions that change what a list shows count: an account made or an invite changes no list.
inline constexpr const char* kLastAuditId =
    "SELECT COALESCE(MAX(id), 0) FROM audit "
    "WHERE action IN ('remove-score', 'restore-score', 'disable-user', 'enable-user')";

// Invites. A use is taken only while the code is valid and has uses left.
inline constexpr const char* kAddInvite =
    "INSERT INTO invites(code, uses, used, created_us, expires_us, revoked) VALUES($1, $2, 0, $3, $4, 0) RETURNING id";
inline constexpr const char* kInvites =
    "SELECT id, code, uses, used, created_us, expires_us, revoked FROM invites ORDER BY id";
inline constexpr const char* kRevokeInvite =
    "UPDATE invites SET revoked = 1 WHERE code = $1 AND revoked = 0 RETURNING id";
inline constexpr const char* kUseInvite =
    "UPDATE invites SET used = used + 1 WHERE code = $1 AND revoked = 0 AND expires_us > $2 AND used < uses "
    "RETURNING id";
inline constexpr const char* kInviteUsedUp =
    "SELECT 1 FROM invites WHERE code = $1 AND revoked = 0 AND expires_us > $2 AND used >= uses";

// Run tickets: a seed handed to an account for its next game, used by one score at most.
inline constexpr const char* kDropOldTickets = "DELETE FROM run_tickets WHERE issued_us < $1";
inline constexpr const char* kAddTicket =
    "INSERT INTO run_tickets(ticket, user_id, seed, issued_us, used) VALUES($1, $2, $3, $4, 0)";
// Taken in the statement that finds it, so that two submissions cannot both use one ticket; run in
// the transaction that stores the score naming it.
inline constexpr const char* kTakeTicket =
    "UPDATE run_tickets SET used = 1 WHERE ticket = $1 AND user_id = $2 AND used = 0 AND issued_us >= $3 "
    "RETURNING seed, issued_us";
inline constexpr const char* kSetProof = "UPDATE scores SET proof = $2 WHERE id = $1";
// Takes a waiting score's proof for one server until $2, unless another holds it past $3 (now):
// servers that share a database then play each replay once, and one that dies while it plays
// leaves the score to the others when its hold runs out.
inline constexpr const char* kClaimProof =
    "UPDATE scores SET proof_held_until_us = $2 WHERE id = $1 AND proof = 1 AND proof_held_until_us <= $3 "
    "RETURNING id";
// What a proof needs of a score, and whether a list may show it.
inline constexpr const char* kRunOf =
    "SELECT s.points, s.hit, s.time_ns, s.date_us, s.user_id, s.proof, s.replay, s.run_seed, s.run_us, "
    "CASE WHEN s.hidden = 0 AND u.disabled = 0 THEN 1 ELSE 0 END, s.name, s.version "
    "FROM scores s JOIN users u ON u.id = s.user_id WHERE s.id = $1";
// Listed scores whose replay waits for a proof, for a server that starts or missed one.
inline constexpr const char* kAwaitingProof =
    "SELECT id FROM scores WHERE version = $1 AND proof = 1 AND hidden = 0 ORDER BY " QUELAR_RANKING " LIMIT $2";

#undef QUELAR_RANKING
#undef QUELAR_SCORE_COLUMNS

}  // namespace quelar::storage::sql
