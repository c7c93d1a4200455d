/*
 * Helpers for end-to-end tests that run commands, wait for a child process, measure recorded sound
 * and save a drawn frame as a PNG. Sound takes two steps: WriteSoundSink has to run before the
 * program opens its audio device, and MeasureSound later reads the resulting file through
 * ReadFile. Several failures come back as an empty string or -1, so callers must check the result.
 */
#include "support/e2e_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace quelar::testsupport {

std::string MakeTempDir(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's inside name itself, so on success name already holds the real path.
  return mkdtemp(name.data()) ? name : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

int WaitForExit(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; a match means it is reaped and status is
  // filled in.
  bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    // Reaps the killed child so that no zombie is left behind.
    waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteSoundSink(const std::string& home, const std::string& soundFile) {
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type file; slave.pcm \"null\"; file \"" << soundFile
                                     << "\"; format \"raw\" }\n";
}

SoundLevel MeasureSound(const std::string& soundFile) {
  std::string raw = ReadFile(soundFile);
  SoundLevel level;
  level.samples = raw.size() / 2;
  int64_t sum = 0;
  // A trailing odd byte is ignored: 5 bytes give 2 samples.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    // Low byte first; the uint8_t casts prevent sign extension. Bytes 00 80 give -32768, counted
    // as 32768 because abs works on int.
    auto v = static_cast<int16_t>((static_cast<uint8_t>(raw[i + 1]) << 8) | static_cast<uint8_t>(raw[i]));
    sum += std::abs(v);
    level.peak = std::max(level.peak, std::abs(static_cast<int>(v)));
  }
  if (level.samples > 0) level.mean = sum / static_cast<int64_t>(level.samples);
  return level;
}

}  // namespace quelar::testsupport

namespace quelar::testsupport {

std::string SaveScreenshot(platform::Game& game, const std::string& name, int width, int height) {
  const char* dir = std::getenv("QUELAR_SCREENSHOT_DIR");
  if (!dir || !*dir) return "";
  const platform::Letterbox box = platform::ComputeLetterbox(width, height, 1100, 700);
  platform::Image canvas = platform::Image::NewScaled(1100, 700, box.scale);
  canvas.Fill(platform::RGBA{0, 0, 0, 255});
  game.Draw(canvas);
  int w = 0, h = 0;
  std::vector<uint8_t> fine = canvas.ReadFinePixels(&w, &h);
  std::vector<uint8_t> shot(static_cast<size_t>(width) * height * 4, 0);
  // Opaque alpha over zeroed colour makes the bars black.
  for (size_t i = 3; i < shot.size(); i += 4) shot[i] = 255;
  const int ox = static_cast<int>(box.offsetX), oy = static_cast<int>(box.offsetY);
  // The bounds clip the canvas where it would overrun the window.
  for (int y = 0; y < h && y + oy < height; y++) {
    for (int x = 0; x < w && x + ox < width; x++) {
      std::memcpy(&shot[(static_cast<size_t>(y + oy) * width + x + ox) * 4],
                  &fine[(static_cast<size_t>(y) * w + x) * 4], 4);
    }
  }
  std::string path =
      std::string(dir) + "/" + name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
  // A true result means the write failed.
  if (platform::WritePNG(path, width, height, shot)) return "";
  return path;
}

}  // namespace quelar::testsupport
