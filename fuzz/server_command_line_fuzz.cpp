// quelar-scored's command lines, read without running anything (no database, no stdin, no
// network): the input is split at NUL bytes into arguments. Promise: every line is taken or
// refused with a reason on one line.
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "cli.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArguments args("quelar-scored", data, size);
  std::string problem;
  int status = quelar::server::CheckCommandLine(args.argc(), args.argv.data(), &problem);
  FUZZ_CHECK(status == 0 || status == 2);
  if (status == 2) {
    FUZZ_CHECK(!problem.empty());
    FUZZ_CHECK(problem.find('\n') == std::string::npos);
  }
  return 0;
}
