// The game's command line, read without running anything: the input is split at NUL bytes into
// arguments. Promise: a refused line says why in one line; a taken one asks for a known thing.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings/commandline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"quelar"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  auto line = quelar::settings::ParseCommandLine(static_cast<int>(words.size()), argv.data());
  using Then = quelar::settings::CommandLine::Then;
  if (line.then == Then::Fail) {
    FUZZ_CHECK(!line.Problem.empty());
    FUZZ_CHECK(line.Problem.find('\n') == std::string::npos);
  } else {
    FUZZ_CHECK(line.then == Then::Play || line.then == Then::ShowHelp || line.then == Then::ShowVersion);
  }
  return 0;
}
