// The replay file's reader. Promises: a refusal is one line; a replay it takes, written back and
// read again, is the same replay.
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "sim/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto read = quelar::sim::ReadReplay(std::span<const uint8_t>(data, size));
  if (read.err) {
    FUZZ_CHECK(read.err.Message().find('\n') == std::string::npos);
    return 0;
  }
  auto again = quelar::sim::ReadReplay(quelar::sim::WriteReplay(read.value));
  FUZZ_CHECK(!again.err);
  FUZZ_CHECK(again.value == read.value);
  return 0;
}
