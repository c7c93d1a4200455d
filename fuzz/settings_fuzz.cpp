// The settings file's reader. Promise: settings it takes, written back and read again, are the
// same settings.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quelar::settings::Parse(text);
  if (read.err) return 0;
  auto again = quelar::settings::Parse(quelar::settings::Format(read.value));
  FUZZ_CHECK(!again.err);
  FUZZ_CHECK(again.value == read.value);
  return 0;
}
