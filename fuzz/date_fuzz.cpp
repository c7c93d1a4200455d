// The date parser of the list's entries, and the server's date writer. Promises: every date the
// server writes (any microsecond count it may hold) is one the game's reader takes, and a text the
// reader takes is short and in the RFC 3339 shape.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "scores/scoreclient.h"
#include "top_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (quelar::scores::IsRFC3339(text)) {
    FUZZ_CHECK(text.size() <= 64);
    FUZZ_CHECK(text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[13] == ':');
  }
  if (size >= 8) {
    std::int64_t us = 0;
    std::memcpy(&us, data, sizeof us);
    // Dates from the year 1 to 9999, the range a stored score can have.
    constexpr std::int64_t kFirst = -62135596800LL * 1000000, kLast = 253402300799LL * 1000000;
    if (us >= kFirst && us <= kLast) FUZZ_CHECK(quelar::scores::IsRFC3339(quelar::server::FormatRfc3339(us)));
  }
  return 0;
}
