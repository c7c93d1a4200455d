// The game's reader of a login answer: whatever the server sends, a token is taken only when it
// can travel in a header, and a refusal is told apart from a failure. Promise: a taken token is
// the body as sent and a valid header value; nothing is taken from a refusal.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "scores/scoreclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const long status = 100 + ((data[0] << 8 | data[1]) % 500);
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto answer = quelar::scores::ReadLoginAnswer(status, body);
  if (answer.outcome.ok()) {
    FUZZ_CHECK(status >= 200 && status < 300);
    FUZZ_CHECK(answer.token == body && !body.empty());
    FUZZ_CHECK(quelar::scores::IsValidHeaderValue(answer.token));
  } else {
    FUZZ_CHECK(answer.token.empty());
    if (status == 401 || status == 403)
      FUZZ_CHECK(answer.outcome.failure == quelar::scores::ScoreFailure::LoginRefused);
  }
  return 0;
}
