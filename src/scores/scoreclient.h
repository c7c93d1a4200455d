// The wire side of the online score server: log in, fetch the top list, submit a score. Each
// call is one blocking exchange bounded by its time-out, so the game calls them only on the score
// thread (scoreboard.h); tests call them directly. Nothing here logs, retries or keeps state
// beyond a kept connection per thread: every answer is sorted into an Outcome, and the callers
// decide what to do with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace quelar::scores {

constexpr const char* scoreVersion = "alpha2";
constexpr const char* kServerErrorText = "Cannot communicate with the score server :(";

// Time-outs of the exchanges, in milliseconds.
constexpr long kLoginTimeoutMs = 3000;
constexpr long kListTimeoutMs = 3000;
constexpr long kPostTimeoutMs = 10000;

// The settings (scoreboard.h reads them from the environment). Without a URL the top list is
// kept on this computer, in localFile.
struct ScoreServerSettings {
  std::string url;
  std::string username;
  std::string password;
  std::string caFile;
  // The local list's SQLite file; when empty it is found from the environment
  // ($XDG_DATA_HOME/quelar, else ~/.local/share/quelar).
  std::string localFile;
  // Fixed for the game; tests on a loaded machine give their own servers longer.
  long loginTimeoutMs = kLoginTimeoutMs;
  long listTimeoutMs = kListTimeoutMs;
  long postTimeoutMs = kPostTimeoutMs;
};

struct loginRequest {
  std::string Username;
  std::string Password;
};

// A new account: the login's fields, and the invite code a server that is open by invitation
// asks for (left out when empty).
struct accountRequest {
  std::string Username;
  std::string Password;
  std::string Invite;
};

// One entry of the top list, and the body of a submission.
struct score {
  uint64_t Points = 0;
  uint64_t Hit = 0;
  int64_t Duration = 0;  // nanoseconds
  std::string Name;
  std::string Version;
  std::string Date = "0001-01-01T00:00:00Z";  // RFC 3339; the zero time when absent
  // Of the lists only: the entry's id, for fetching its replay (online: set for proven scores
  // only; on this computer: every entry's), and whether the server proved the score by
  // replaying it.
  int64_t Id = 0;
  bool Verified = false;
};

// What proves a submitted score: the run ticket its game was started with and the game's replay
// file, exactly as WriteReplay made it.
struct RunProof {
  std::string ticket;
  std::vector<uint8_t> replay;
};

// A run ticket: the server's seed for the next game and the text that names it.
struct RunTicket {
  std::string ticket;
  uint64_t seed = 0;
};

// What became of one request, in the terms the player is told.
enum class ScoreFailure {
  None,
  Unreachable,     // no answer: connection, TLS or time-out failure, or an answer lost on the way
  LoginRefused,    // 401 or 403 to a login: the same credentials will not do better this run
  TokenExpired,    // 401 to a submission
  NameRefused,     // 400 to a submission; the server's reason is in `reason`
  Busy,            // 429; `retryAfterSeconds` holds the wait the server asked for, 0 if none
  ServerFailed,    // any other answer that cannot be used
  LocalFailed,     // the list on this computer cannot be read or written
  NameTaken,       // 409 to a new account: the name is in use, in some case of its letters
  AccountRefused,  // 400 or 403 to a new account; the server's reason is in `reason`
};

struct Outcome {
  ScoreFailure failure = ScoreFailure::None;
  int64_t retryAfterSeconds = 0;
  std::string reason;
  bool ok() const { return failure == ScoreFailure::None; }
};

struct LoginAnswer {
  Outcome outcome;
  std::string token;  // set when the outcome is ok
};

struct TicketAnswer {
  Outcome outcome;
  RunTicket ticket;  // set when the outcome is ok
};

struct ReplayAnswer {
  Outcome outcome;
  std::vector<uint8_t> file;  // set when the outcome is ok
};

struct ListAnswer {
  Outcome outcome;
  // Missing with an ok outcome: the server answered null.
  std::optional<std::vector<score>> list;
};

// Answers larger than this are refused.
constexpr size_t kMaxAnswerBytes = 1 << 20;
// A replay answer may be this large: many hours of play.
constexpr size_t kMaxReplayAnswerBytes = 16 << 20;
// The longest ticket a server may hand out.
constexpr size_t kMaxTicketLength = 64;
// Entries of a list answer that are kept; the rest of a longer list is cut off.
constexpr size_t kMaxListEntries = 1000;
// The longest Retry-After that is honoured; a longer one waits this long.
constexpr int64_t kMaxRetryAfterSeconds = 24 * 3600;
// The longest server reason shown on the score screen's error line.
constexpr size_t kMaxReasonLength = 40;

LoginAnswer Login(const ScoreServerSettings& settings);
// Makes the account settings.username with settings.password; a made account answers with its
// first token, as a login does.
LoginAnswer CreateAccount(const ScoreServerSettings& settings, const std::string& invite);
// A new token for the one held, which the server then ends. TokenExpired: it was no longer taken.
LoginAnswer RefreshToken(const ScoreServerSettings& settings, const std::string& token);
// Ends the token on the server (sign-out).
Outcome SignOutToken(const ScoreServerSettings& settings, const std::string& token);
ListAnswer FetchList(const ScoreServerSettings& settings);
// Sends one score with the token and the key that marks it, so that a resent score is stored once.
// With a proof whose ticket is set, the body carries the ticket and the replay as well.
Outcome Submit(const ScoreServerSettings& settings, const std::string& token, const score& s,
               const std::string& idempotencyKey, const RunProof* proof = nullptr);
// Asks for a ticket for the next game; the token says whose game it is.
TicketAnswer FetchRunTicket(const ScoreServerSettings& settings, const std::string& token);
// The replay of a proven score of the list, by the entry's id.
ReplayAnswer FetchReplay(const ScoreServerSettings& settings, int64_t id);

// 128 random bits as 32 lower-case hex digits.
std::string NewIdempotencyKey();

// What an answer of the server means, from its status and body (the readers behind Login and
// FetchList, apart from the network so that they can be fed anything).
LoginAnswer ReadLoginAnswer(long status, const std::string& body);
ListAnswer ReadListAnswer(long status, const std::string& body);
TicketAnswer ReadTicketAnswer(long status, const std::string& body);
// A new account's answer; reasons that hold one of the secrets are not kept.
LoginAnswer ReadAccountAnswer(long status, const std::string& body, const std::vector<std::string>& secrets);
// A date as the list carries it: RFC 3339 with a time zone, at most 64 characters.
bool IsRFC3339(const std::string& text);

// JSON forms, exposed for tests.
std::string EncodeLoginRequest(const loginRequest& r);
std::string EncodeAccountRequest(const accountRequest& r);
std::string EncodeScore(const score& s);
// A submission's body: the score, then the proof's ticket and replay when it has a ticket.
std::string EncodeSubmission(const score& s, const RunProof* proof);
// Standard base64 (RFC 4648) with padding.
std::string Base64(const std::vector<uint8_t>& bytes);
Result<std::optional<std::vector<score>>> DecodeScores(const std::string& body);
// The CAs a connection trusts when settings.caFile names an extra one: libcurl's default bundle
// file (the distribution's) followed by that file; empty without one, when libcurl's defaults
// stand as they are. Exposed for tests.
std::string TrustedCABundle(const std::string& caFile);
// Whether text may stand in an HTTP header value as it is.
bool IsValidHeaderValue(const std::string& value);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD, as the JSON
// writer sends it.
std::string ValidUTF8(const std::string& text);
// What of a refusal's body may be shown: printable ASCII, spaces folded, at most
// kMaxReasonLength characters; nothing if it holds one of the secrets.
std::string ShowableReason(const std::string& body, const std::vector<std::string>& secrets);

}  // namespace quelar::scores
