#include "support/e2e_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <thread>

namespace quelar::testsupport {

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

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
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

int64_t MeanLevel(const std::string& soundFile, size_t* samples) {
  std::ifstream in(soundFile, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *samples = raw.size() / 2;
  if (*samples == 0) return 0;
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    auto v = static_cast<int16_t>((static_cast<uint8_t>(raw[i + 1]) << 8) |
                                  static_cast<uint8_t>(raw[i]));
    sum += std::abs(v);
  }
  return sum / static_cast<int64_t>(*samples);
}

}  // namespace quelar::testsupport
