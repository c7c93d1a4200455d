// The game's command line, read without running anything: the input is split at NUL bytes into
// arguments. Promise: a refused line says why in one line; a taken one asks for a known thing, and
// a trace or fields only of a verification, over ticks that run forward from 1.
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
    FUZZ_CHECK(line.then == Then::Play || line.then == Then::ShowHelp || line.then == Then::ShowVersion ||
               line.then == Then::Verify || line.then == Then::Replay);
    // A trace or fields are asked of a verification only, and over ticks that run forward from 1.
    if (line.Trace || line.FieldsFrom > 0)
      FUZZ_CHECK(line.then == Then::Verify || line.then == Then::ShowHelp || line.then == Then::ShowVersion);
    if (line.FieldsFrom > 0) FUZZ_CHECK(line.FieldsFrom <= line.FieldsTo);
  }
  return 0;
}
