// For tests that run the real binaries: a shell command's output, waiting with a deadline, and
// what the game played into ALSA's file sink.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>

namespace quelar::testsupport {

// Runs cmd through /bin/sh and answers what it wrote on standard output.
std::string Shell(const std::string& cmd);

// Asks done every 50 ms until it says yes or the limit has passed; answers its last word.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Waits for the child to end and answers its exit status; -1 if it ended by a signal, or did not
// end within the limit (it is then killed and reaped).
int WaitForExit(pid_t child, std::chrono::milliseconds limit);

// An ~/.asoundrc in home whose "default" device writes raw 16-bit stereo to soundFile.
void WriteSoundSink(const std::string& home, const std::string& soundFile);

// The mean absolute value of the 16-bit samples in a raw sound file; samples gets their count.
int64_t MeanLevel(const std::string& soundFile, size_t* samples);

}  // namespace quelar::testsupport
