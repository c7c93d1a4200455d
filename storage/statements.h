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

// Answers the new account's id, or no row when the name is taken.
inline constexpr const char* kAddUser =
    "INSERT INTO users(name, password_hash) VALUES($1, $2) ON CONFLICT(name) DO NOTHING RETURNING id";
inline constexpr const char* kPutUser =
    "INSERT INTO users(name, password_hash) VALUES($1, $2) "
    "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash";
inline constexpr const char* kDropUserTokens =
    "DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE name = $1)";
inline constexpr const char* kFindUser = "SELECT id, name, password_hash FROM users WHERE name = $1";

inline constexpr const char* kDropExpiredTokens = "DELETE FROM tokens WHERE expires_us <= $1";
inline constexpr const char* kAddToken =
    "INSERT INTO tokens(hash, user_id, expires_us, created_us) VALUES($1, $2, $3, $4)";
inline constexpr const char* kDropOldestTokens =
    "DELETE FROM tokens WHERE user_id = $1 AND hash NOT IN "
    "(SELECT hash FROM tokens WHERE user_id = $1 ORDER BY created_us DESC, expires_us DESC LIMIT $2)";
inline constexpr const char* kFindToken = "SELECT user_id FROM tokens WHERE hash = $1 AND expires_us > $2";

inline constexpr const char* kAddScore =
    "INSERT INTO scores(points, hit, time_ns, name, version, date_us, user_id) "
    "VALUES($1, $2, $3, $4, $5, $6, $7) RETURNING id";
// Columns in the order of ScoreColumns below.
inline constexpr const char* kTopScores =
    "SELECT " QUELAR_SCORE_COLUMNS " FROM scores WHERE version = $1 ORDER BY " QUELAR_RANKING " LIMIT $2";
inline constexpr const char* kKeepBestScores =
    "DELETE FROM scores WHERE version = $1 AND id NOT IN "
    "(SELECT id FROM scores WHERE version = $1 ORDER BY " QUELAR_RANKING " LIMIT $2)";
inline constexpr const char* kVersions = "SELECT DISTINCT version FROM scores";
// The score columns, then the account's name.
inline constexpr const char* kScoresAfter =
    "SELECT s.id, s.points, s.hit, s.time_ns, s.name, s.version, s.date_us, s.user_id, u.name "
    "FROM scores s JOIN users u ON u.id = s.user_id WHERE s.id > $1 ORDER BY s.id LIMIT $2";
inline constexpr const char* kAddImportedAccount =
    "INSERT INTO users(name, password_hash) VALUES($1, $2) ON CONFLICT(name) DO NOTHING";

inline constexpr const char* kDropOldKeys = "DELETE FROM idempotency_keys WHERE created_us < $1";
inline constexpr const char* kFindKey =
    "SELECT request_hash, status, body FROM idempotency_keys WHERE user_id = $1 AND key = $2";
inline constexpr const char* kAddKey =
    "INSERT INTO idempotency_keys(user_id, key, request_hash, status, body, created_us) "
    "VALUES($1, $2, $3, $4, $5, $6)";

#undef QUELAR_RANKING
#undef QUELAR_SCORE_COLUMNS

}  // namespace quelar::storage::sql
