// The server's readers of a submission and a login body, and its name rules. Promises: a score it
// takes has a name the name rules take and a version the version rule takes, and, written back
// with the wire codec and read again, is the same score; a login it takes has an acceptable user
// name length and password length.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "storage/score_record.h"
#include "validate.h"

using namespace quelar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto score = server::ParseScore(body);
  if (score.value) {
    const auto& s = *score.value;
    std::string why;
    FUZZ_CHECK(server::IsAcceptableName(s.name, &why));
    FUZZ_CHECK(server::IsAcceptableVersion(s.version));
    FUZZ_CHECK(s.points >= 0 && s.hit >= 0 && s.time_ns >= 0);
    auto again = server::ParseScore(
        storage::DumpJson(storage::ScoreRecordObject(s.points, s.hit, s.time_ns, s.name, s.version)));
    FUZZ_CHECK(again.value);
    FUZZ_CHECK(again.value->points == s.points && again.value->hit == s.hit && again.value->time_ns == s.time_ns);
    FUZZ_CHECK(again.value->name == s.name && again.value->version == s.version);
  } else {
    FUZZ_CHECK(!score.error.empty());
  }
  auto login = server::ParseLogin(body);
  if (login.value) {
    FUZZ_CHECK(login.value->username.size() <= server::kMaxUsernameBytes);
    FUZZ_CHECK(login.value->password.size() <= server::kMaxPasswordBytes);
  }
  std::string why;
  if (server::IsAcceptableName(body, &why)) {
    FUZZ_CHECK(server::IsValidUtf8(body));
    FUZZ_CHECK(body.size() <= server::kMaxNameBytes);
  }
  return 0;
}
