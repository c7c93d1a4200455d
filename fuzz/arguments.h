// A fuzz input as a command line: the bytes split at NUL into arguments after the program's name,
// and the argv a main function takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzArguments {
  FuzzArguments(const char* program, const uint8_t* data, size_t size) {
    words.emplace_back(program);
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
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }

  std::vector<std::string> words;
  std::vector<char*> argv;
};
