// Checks on what a client sends: the score record, the login record and the names inside them.
// Everything here is pure so that the rules can be tested without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quelar::server {

inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxVersionBytes = 32;
inline constexpr std::size_t kMaxUsernameBytes = 64;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxInviteBytes = 64;
// Names of accounts players make: short enough for the list's columns, long enough to be theirs.
inline constexpr std::size_t kMinNewUsernameBytes = 3;
inline constexpr std::size_t kMaxNewUsernameBytes = 24;
inline constexpr std::size_t kMinPasswordCharacters = 10;

// One submitted score, as the client describes it; the date is the server's business.
struct ScoreSubmission {
  std::int64_t points = 0;
  std::int64_t hit = 0;
  std::int64_t time_ns = 0;
  std::string name;
  std::string version;
  // A run ticket and the replay of the game played on its seed (standard base64), or both empty.
  std::string ticket;
  std::string replay;
};

inline constexpr const char* kTicketKey = "ticket";
inline constexpr const char* kReplayKey = "replay";
// The keys a list entry of a proven score carries after "date".
inline constexpr const char* kVerifiedKey = "verified";
inline constexpr const char* kIdKey = "id";
inline constexpr std::size_t kMaxTicketBytes = 64;

// A run ticket as the server hands them out: 1 to 64 printable ASCII characters, no quote or
// backslash.
bool IsAcceptableTicket(std::string_view ticket);
// Standard base64 (RFC 4648) with its padding, and nothing else: not empty, no line breaks.
bool IsBase64(std::string_view text);

struct LoginRequest {
  std::string username;
  std::string password;
};

struct AccountRequest {
  LoginRequest login;
  std::string invite;  // empty when none was sent
};

// Either a value or the reason it was refused, short enough to send back as a 400 body.
template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;
};

// True when `s` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s);

// A player name as it may appear on the list: valid UTF-8 of at most kMaxNameBytes, stored and
// listed byte for byte, quotes, semicolons and backslashes included. Refused, with a reason short
// enough for the game's score screen: control characters (C0, DEL, C1), line and paragraph
// separators, bidirectional controls (overrides, embeddings, isolates and marks), zero-width and
// other default-ignorable characters, private-use characters, non-characters, more than three
// combining marks on one letter, and a name of spaces alone: all of which would let a name hide,
// reorder or deface what the list shows. Empty names are allowed; the game lets a player submit
// without typing one.
bool IsAcceptableName(std::string_view name, std::string* why);

// The list a score belongs to: 1 to kMaxVersionBytes of ASCII letters, digits, '.', '_' and '-',
// so that every version can be named in the list's path.
bool IsAcceptableVersion(std::string_view version);

// An account name: 1 to kMaxUsernameBytes of ASCII letters, digits, '.', '_' and '-'.
bool IsAcceptableUsername(std::string_view name);

// The value of an "Idempotency-Key" header: 16 to 64 hex digits.
bool IsAcceptableIdempotencyKey(std::string_view key);

// The longest run the server believes by default: a player may leave the game running for an
// afternoon, but not for days.
inline constexpr std::int64_t kDefaultMaxRunNs = 6LL * 3600 * 1'000'000'000;

// Why a run could not have happened in the game, or nothing when it could. The game runs 60 ticks
// a second and destroys at most one meteor a tick, so `hit` is at most one per tick of `time`
// (and a few ticks more, for the bullets still flying when the clock stops). Points are
// floor(time / 10 ms) plus 10 per hit, but they freeze at game over while bullets in flight may
// still hit: the difference is a multiple of 10 from 0 to 10 x hit, within one either way for the
// game's floating-point rounding. `time_ns` is at most `max_run_ns`.
std::optional<std::string> CheckRun(std::int64_t points, std::int64_t hit, std::int64_t time_ns,
                                    std::int64_t max_run_ns);

// A JSON integer from 0 to INT64_MAX, by its JSON type: a fraction, a boolean or a larger number
// is refused, where nlohmann's get<int64_t> would convert them.
bool ReadCount(const nlohmann::json& j, std::int64_t* out);

// The body of POST /score: one JSON object with the integer keys "points", "hit" and "time", the
// strings "name" and "version", an optional string "date" that is ignored, and optionally a
// "ticket" with its "replay" (IsAcceptableTicket, IsBase64). Any other key, a
// repeated key, a wrong type, a negative or out-of-range number or points that do not fit the
// run (CheckRun) is refused.
Parsed<ScoreSubmission> ParseScore(std::string_view body, std::int64_t max_run_ns = kDefaultMaxRunNs);

// The body of POST /login: {"Username": string, "Password": string} and nothing else.
Parsed<LoginRequest> ParseLogin(std::string_view body);

// The body of POST /account: the login's two strings and an optional string "Invite".
Parsed<AccountRequest> ParseAccount(std::string_view body);

// A name and password a player may make an account with: 3 to 24 of the characters a login name
// may have, and a password of at least 10 characters (of UTF-8). False with a short reason.
bool IsAcceptableNewAccount(const LoginRequest& account, std::string* why);

// An invite code as it is kept: without the dashes and spaces it is printed and typed with, and
// in lower case, so that a code read out over the phone still works.
std::string NormalizeInvite(std::string_view code);

}  // namespace quelar::server
