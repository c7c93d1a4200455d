/*
 * Builds the path of a player's base folder from the environment or the account's entry, and
 * separately makes a chain of folders whose last one only the player can enter.
 */
#include "scores/userfiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quelar::scores {

std::string UserBaseDir(const char* xdgVariable, const char* underHome) {
  const char* xdg = std::getenv(xdgVariable);
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + underHome;
  // Without HOME, the account's own entry still knows it.
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/" + underHome;
  }
  return "";
}

Error MakePrivateFolder(const std::string& dir) {
  for (size_t at = 1; at != std::string::npos;) {
    // The first search starts at index 2, past the leading slash: "/a/b" makes "/a", then, with no
    // slash left, "/a/b" itself.
    at = dir.find('/', at + 1);
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error("cannot make " + part + ": " + std::strerror(errno));
    }
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(dir + " is not a folder");
  // mkdir leaves an existing folder's mode alone and applies the umask to a new one, so a folder
  // found at 0755 is narrowed here.
  if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    return Error("cannot restrict " + dir + ": " + std::strerror(errno));
  }
  return Error();
}

}  // namespace quelar::scores
