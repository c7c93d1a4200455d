#include "support/e2e_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace quelar::testsupport {

std::string MakeTempDir(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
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
  bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteSoundSink(const std::string& home, const std::string& soundFile) {
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type file; slave.pcm \"null\"; file \""
                                     << soundFile << "\"; format \"raw\" }\n";
}

SoundLevel MeasureSound(const std::string& soundFile) {
  std::string raw = ReadFile(soundFile);
  SoundLevel level;
  level.samples = raw.size() / 2;
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    auto v = static_cast<int16_t>((static_cast<uint8_t>(raw[i + 1]) << 8) |
                                  static_cast<uint8_t>(raw[i]));
    sum += std::abs(v);
    level.peak = std::max(level.peak, std::abs(static_cast<int>(v)));
  }
  if (level.samples > 0) level.mean = sum / static_cast<int64_t>(level.samples);
  return level;
}

}  // namespace quelar::testsupport
