// Waiting in tests for what they need rather than for a time: the condition is asked again after a
// short pause until it holds or a generous deadline passes, so that a loaded machine does not fail
// the test and a fast one does not wait longer than it must. Header-only, so that the server
// tests, which link none of the game, have it too.
#pragma once

#include <chrono>
#include <thread>

namespace quelar::testsupport {

// Asks `done` every `pause` until it says yes or `limit` has passed; answers its last word, so a
// condition that comes true during the last pause still counts.
template <typename F>
bool WaitFor(F&& done, std::chrono::steady_clock::duration limit,
             std::chrono::steady_clock::duration pause = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
  }
  return done();
}

}  // namespace quelar::testsupport
