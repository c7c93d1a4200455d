#include "settings/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quelar::settings {

namespace {

// Far more than the file ever holds: anything larger was not written by the game.
constexpr size_t maxFileSize = 4096;

std::string errnoText(int e) { return std::strerror(e); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool isName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // Without HOME, the account's own entry still knows it.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

Error makeDirs(const std::string& dir) {
  if (dir.empty()) return Error();
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : Error(dir + ": not a folder");
  }
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirs(dir.substr(0, slash))) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(dir + ": " + errnoText(errno));
  return Error();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string Path() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = homeDir();
    if (home.empty()) return "";
    base = home + "/.config";
  }
  return base + "/quelar/settings";
}

std::string Format(const Settings& s) {
  std::string text = "# Quelar's remembered settings, written by the game.\n";
  text += std::string("fullscreen = ") + (s.Fullscreen ? "true" : "false") + "\n";
  text += std::string("mute = ") + (s.Mute ? "true" : "false") + "\n";
  if (s.TokenStore != "none") text += "token-store = " + s.TokenStore + "\n";
  return text;
}

Result<Settings> Parse(std::string_view text) {
  Settings s;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    number++;
    if (line.empty() || line.front() == '#') continue;

    auto bad = [&](const std::string& why) {
      return Result<Settings>(Settings(), Error("line " + std::to_string(number) + ": " + why));
    };
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return bad("not a \"name = value\" line");
    std::string_view name = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (!isName(name)) return bad("not a setting's name");
    if (name == "token-store") {
      if (value != "none" && value != "secret-service" && value != "file") {
        return bad("token-store must be none, secret-service or file");
      }
      s.TokenStore = std::string(value);
      continue;
    }
    bool* field = name == "fullscreen" ? &s.Fullscreen : name == "mute" ? &s.Mute : nullptr;
    if (!field) continue;  // a setting of another version of the game
    if (value == "true") {
      *field = true;
    } else if (value == "false") {
      *field = false;
    } else {
      return bad(std::string(name) + " must be true or false");
    }
  }
  return s;
}

Result<Settings> Load(const std::string& path) {
  if (path.empty()) return Settings();
  auto unreadable = [&](const std::string& why) {
    return Result<Settings>(Settings(),
                            Error("settings: " + path + ": " + why + "; using the defaults"));
  };
  // Non-blocking, so that a pipe in the file's place cannot hold up the start.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Settings();
    return unreadable(errnoText(errno));
  }
  struct stat st {};
  std::string text;
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = errnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else {
    char buf[1024];
    while (problem.empty()) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = errnoText(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > maxFileSize) problem = "larger than a settings file";
    }
  }
  close(fd);
  if (!problem.empty()) return unreadable(problem);
  auto parsed = Parse(text);
  if (parsed.err) return unreadable(parsed.err.Message());
  return parsed.value;
}

Error Save(const std::string& path, const Settings& settings) {
  if (path.empty()) return Error("settings: no home folder to keep them in");
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (Error err = makeDirs(dir)) return Error("settings: " + err.Message());

  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error("settings: " + dir + ": " + errnoText(errno));
  // Written and on disk before it takes the old file's name: a reader sees one or the other.
  bool ok = writeAll(fd, Format(settings)) && fsync(fd) == 0;
  int e = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return Error();
  if (ok) e = errno;
  unlink(temp.c_str());
  return Error("settings: " + path + ": " + errnoText(e));
}

}  // namespace quelar::settings
