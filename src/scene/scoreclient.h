// The client of the online score server: log in once, fetch the top list, submit a score.
// Requests run synchronously on the game thread, each bounded by a time-out, over one kept
// connection. Every failure is answered as an error; nothing here logs or retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "component/damage.h"

namespace quelar::scene {

constexpr const char* scoreVersion = "alpha2";
constexpr const char* kServerErrorText = "Cannot communicate with the score server :(";

// The settings, read from the environment at first use: QUELAR_SCORE_URL (the base, ending in
// /api/v1), QUELAR_SCORE_USERNAME, QUELAR_SCORE_PASSWORD and QUELAR_SCORE_CA (an extra CA bundle
// for a self-hosted server).
struct ScoreServerSettings {
  std::string url;
  std::string username;
  std::string password;
  std::string caFile;
};
void SetScoreServerSettings(ScoreServerSettings settings);

struct loginRequest {
  std::string Username;
  std::string Password;
};

// One entry of the top list, and the body of a submission.
struct score {
  uint64_t Points = 0;
  uint64_t Hit = 0;
  int64_t Duration = 0;  // nanoseconds
  std::string Name;
  std::string Version;
  std::string Date = "0001-01-01T00:00:00Z";  // RFC 3339; the zero time when absent
};

// The login token: the whole body of the first successful login answer; never cleared.
extern std::string token;

// Time-outs of the exchanges, in milliseconds.
constexpr long kLoginTimeoutMs = 3000;
constexpr long kListTimeoutMs = 3000;
constexpr long kPostTimeoutMs = 10000;
// Answers larger than this are refused.
constexpr size_t kMaxAnswerBytes = 1 << 20;

Result<std::string> login();
Error loginUpdate();
// A missing list (nullopt) without error means the server answered null.
Result<std::optional<std::vector<score>>> getScores();
Error post(const component::Score& final, const std::string& name);

// JSON forms, exposed for tests.
std::string EncodeLoginRequest(const loginRequest& r);
std::string EncodeScore(const score& s);
Result<std::optional<std::vector<score>>> DecodeScores(const std::string& body);
// Whether text may stand in an HTTP header value as it is.
bool IsValidHeaderValue(const std::string& value);

}  // namespace quelar::scene
