// The game's command line, read without running anything: the input is split at NUL bytes into
// arguments. Promise: a refused line says why in one line of text; a taken one asks for a known
// thing that its arguments name: help or the version when they say so, a replay to check or to
// watch only as the argument right after --verify or --replay, a window mode only when one of
// its options is there, and a trace or fields only of a verification, over ticks that run
// forward from 1.
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "fuzz_check.h"
#include "settings/commandline.h"

namespace {

bool Has(const std::vector<std::string>& words, const std::string& word) {
  for (size_t i = 1; i < words.size(); i++) {
    if (words[i] == word) return true;
  }
  return false;
}

// Whether flag is followed somewhere by file.
bool Names(const std::vector<std::string>& words, const std::string& flag, const std::string& file) {
  for (size_t i = 1; i + 1 < words.size(); i++) {
    if (words[i] == flag && words[i + 1] == file) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArguments args("quelar", data, size);
  auto line = quelar::settings::ParseCommandLine(args.argc(), args.argv.data());
  using Then = quelar::settings::CommandLine::Then;
  const auto& words = args.words;
  if (line.then == Then::Fail) {
    FUZZ_CHECK(line.Problem.starts_with("quelar: "));
    for (char c : line.Problem) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    return 0;
  }
  // A trace or fields are asked of a verification only, and over ticks that run forward from 1.
  if (line.Trace || line.FieldsFrom > 0)
    FUZZ_CHECK(line.then == Then::Verify || line.then == Then::ShowHelp || line.then == Then::ShowVersion);
  if (line.FieldsFrom > 0) FUZZ_CHECK(line.FieldsFrom <= line.FieldsTo);
  FUZZ_CHECK(line.Problem.empty());
  switch (line.then) {
    case Then::ShowHelp:
      FUZZ_CHECK(Has(words, "--help") || Has(words, "-h"));
      break;
    case Then::ShowVersion:
      FUZZ_CHECK(Has(words, "--version"));
      break;
    case Then::Verify:
      FUZZ_CHECK(Names(words, "--verify", line.ReplayFile));
      break;
    case Then::Replay:
      FUZZ_CHECK(Names(words, "--replay", line.ReplayFile));
      break;
    case Then::Play:
      FUZZ_CHECK(line.ReplayFile.empty());
      break;
    case Then::Fail:
      break;
  }
  if (line.Fullscreen) FUZZ_CHECK(Has(words, *line.Fullscreen ? "--fullscreen" : "--windowed"));
  return 0;
}
