#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quelar::platform {

void LogLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = prefix + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write so that the line cannot interleave with another thread's output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LogFatal(const std::string& message) {
  LogLine(message);
  std::_Exit(1);
}

}  // namespace quelar::platform
