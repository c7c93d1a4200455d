// The game's reader of a list answer (status and body): any answer is taken or refused, never a
// crash. Promise: a list it takes, written back entry by entry and read again, gives the same
// entries (points, hit, time, name, version, date).
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "scores/scoreclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the status: mostly 200, sometimes another.
  const long status = data[0] < 200 ? 200 : 100 + data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = quelar::scores::ReadListAnswer(status, body);
  if (!answer.outcome.ok() || !answer.list) return 0;
  std::string again = "[";
  for (const auto& s : *answer.list) {
    if (again.size() > 1) again += ',';
    again += quelar::scores::EncodeScore(s);
  }
  again += ']';
  auto back = quelar::scores::DecodeScores(again);
  FUZZ_CHECK(!back.err);
  FUZZ_CHECK(back.value && back.value->size() == answer.list->size());
  for (size_t i = 0; i < back.value->size(); ++i) {
    const auto& a = (*answer.list)[i];
    const auto& b = (*back.value)[i];
    FUZZ_CHECK(a.Points == b.Points && a.Hit == b.Hit && a.Duration == b.Duration);
    // Bytes that are not UTF-8 come back as U+FFFD: compare what the writer sends.
    FUZZ_CHECK(quelar::scores::ValidUTF8(a.Name) == b.Name);
    FUZZ_CHECK(quelar::scores::ValidUTF8(a.Version) == b.Version);
    FUZZ_CHECK(a.Date == b.Date);
  }
  return 0;
}
