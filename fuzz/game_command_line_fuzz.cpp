// The game's command line, read without running anything: the input is split at NUL bytes into
// arguments. Promise: a refused line says why in one line; a taken one asks for a known thing.
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "fuzz_check.h"
#include "settings/commandline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArguments args("quelar", data, size);
  auto line = quelar::settings::ParseCommandLine(args.argc(), args.argv.data());
  using Then = quelar::settings::CommandLine::Then;
  if (line.then == Then::Fail) {
    FUZZ_CHECK(!line.Problem.empty());
    FUZZ_CHECK(line.Problem.find('\n') == std::string::npos);
  } else {
    FUZZ_CHECK(line.then == Then::Play || line.then == Then::ShowHelp || line.then == Then::ShowVersion);
  }
  return 0;
}
