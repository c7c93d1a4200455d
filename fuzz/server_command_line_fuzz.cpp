// quelar-scored's command lines, read without running anything (no database, no stdin, no
// network): the input is split at NUL bytes into arguments. Promise: every line is taken or
// refused with a reason on one line.
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"quelar-scored"};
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
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string problem;
  int status = quelar::server::CheckCommandLine(static_cast<int>(words.size()), argv.data(), &problem);
  FUZZ_CHECK(status == 0 || status == 2);
  if (status == 2) {
    FUZZ_CHECK(!problem.empty());
    FUZZ_CHECK(problem.find('\n') == std::string::npos);
  }
  return 0;
}
