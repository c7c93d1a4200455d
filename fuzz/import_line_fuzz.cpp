// A line of `import`. Promise: a line it takes, written back as export writes it and read again,
// is the same score (points, hit, time, name, version, date) of the same account.
#include <cstdint>
#include <string_view>

#include "export_format.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = quelar::server::ParseImportLine(line);
  if (!read.value) {
    FUZZ_CHECK(!read.error.empty());
    return 0;
  }
  const auto& a = *read.value;
  auto again = quelar::server::ParseImportLine(quelar::server::ExportLine(a));
  FUZZ_CHECK(again.value);
  const auto& b = *again.value;
  FUZZ_CHECK(a.score.points == b.score.points && a.score.hit == b.score.hit && a.score.time_ns == b.score.time_ns);
  FUZZ_CHECK(a.score.name == b.score.name && a.score.version == b.score.version);
  FUZZ_CHECK(a.score.date_us == b.score.date_us && a.account == b.account);
  return 0;
}
