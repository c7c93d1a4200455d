// For tests that run the real binaries: a shell command's output, waiting with a deadline, and
// what the game played into ALSA's file sink.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/window.h"
#include "support/wait_for.h"

namespace quelar::testsupport {

// A new empty folder under /tmp whose name starts with prefix.
std::string MakeTempDir(const std::string& prefix);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Runs cmd through /bin/sh and answers what it wrote on standard output.
std::string Shell(const std::string& cmd);

// Waits for the child to end and answers its exit status; -1 if it ended by a signal, or did not
// end within the limit (it is then killed and reaped).
int WaitForExit(pid_t child, std::chrono::milliseconds limit);

// When QUELAR_SCREENSHOT_DIR is set, draws the game as a full-screen window of width x height
// shows it (the logical screen scaled and centred between black bars, text rasterised at that
// scale) and writes it there as NAME-WIDTHxHEIGHT.png. Answers the file's path, or empty.
std::string SaveScreenshot(platform::Game& game, const std::string& name, int width, int height);

// An ~/.asoundrc in home whose "default" device writes raw 16-bit stereo to soundFile.
void WriteSoundSink(const std::string& home, const std::string& soundFile);

// The 16-bit samples of a raw sound file: their count, mean absolute value and peak.
struct SoundLevel {
  size_t samples = 0;
  int64_t mean = 0;
  int peak = 0;
};
SoundLevel MeasureSound(const std::string& soundFile);

}  // namespace quelar::testsupport
