// The settings file's reader. Promise: whatever it takes, bad lines and all, written back and read
// again is the same settings, without a problem.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quelar::settings::Parse(text);
  auto again = quelar::settings::Parse(quelar::settings::Format(read.value));
  FUZZ_CHECK(again.problems.empty());
  FUZZ_CHECK(again.value == read.value);
  return 0;
}
