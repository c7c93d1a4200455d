#include "common/safefile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelar {

namespace {

constexpr std::string_view kNewMark = ".new-";

// A hidden name beside the file's own, so that a folder listing shows whose it is.
std::string NewName(std::string_view base) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without randomness the name is still unique enough: the exclusive create below tries again.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string name = "." + std::string(base) + std::string(kNewMark);
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Error WriteFileSafely(const std::string& path, std::string_view bytes, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto failed = [&](const char* step, int e) { return Error(path + ": cannot " + step + ": " + std::strerror(e)); };
  if (base.empty()) return failed("write a file without a name", EISDIR);

  // Every step works in the folder opened here, so that one moved away meanwhile gets the whole
  // file or nothing, and no new file is left where the cleaning below cannot reach it.
  int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return failed("open its folder", errno);

  std::string name;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; tries++) {
    name = NewName(base);
    // 0600 until every byte is there: a secret is never readable by others, even for a moment.
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    Error err = failed("make a new file in its folder", errno);
    close(folder);
    return err;
  }

  const char* step = nullptr;
  if (!WriteAll(fd, bytes)) {
    step = "write the new file";
  } else if (fchmod(fd, mode) != 0) {
    step = "give the new file its mode";
  } else if (fsync(fd) != 0) {
    step = "sync the new file";
  }
  int e = step ? errno : 0;
  if (close(fd) != 0 && !step) {
    step = "close the new file";
    e = errno;
  }
  if (!step && renameat(folder, name.c_str(), folder, base.c_str()) != 0) {
    step = "rename the new file over it";
    e = errno;
  }
  if (step) {
    unlinkat(folder, name.c_str(), 0);
    close(folder);
    return failed(step, e);
  }
  Error err;
  if (fsync(folder) != 0) err = failed("sync its folder (the new file is in place)", errno);
  close(folder);
  return err;
}

bool IsUnfinishedWrite(std::string_view name) {
  return name.starts_with('.') && name.find(kNewMark) != std::string_view::npos;
}

}  // namespace quelar
