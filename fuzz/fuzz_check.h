// What a fuzz target asserts besides "no crash": a broken promise stops the run with the input
// that broke it, as a crash would, so that libFuzzer keeps it and the corpus runner fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                          \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "%s:%d: the reader broke a promise: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
