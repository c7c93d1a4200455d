/*
 * Keeps the player's settings as lines of "name = value" in one text file. Path finds where it
 * lies, Load reads it and hands the text to Parse, and Save makes the folders and writes what
 * Format returns. Parse and Format are a pair: a setting added to one needs its counterpart in the
 * other, or it is lost or lands in Kept. A bad value costs only that setting and is reported in
 * problems; a file that is unreadable, too large or not text costs them all.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/safefile.h"

namespace quelar::settings {

namespace {

// Far more than the file ever holds: anything larger was not written by the game.
constexpr size_t maxFileSize = 65536;

std::string errnoText(int e) { return std::strerror(e); }

// Dropping '\r' lets a file with CRLF line ends parse like any other. The result is a view into
// the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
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

// Climbs until a folder exists, then makes the missing ones on the way back: with only /home/a
// there, /home/a/.config/quelar makes .config first. Folders already there keep their mode.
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
  // EEXIST is no failure: another process may have made the folder since the stat above.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(dir + ": " + errnoText(errno));
  return Error();
}

}  // namespace

// An empty answer means no home was found; Load then gives the defaults and Save an error.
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

namespace {

// Format writes this line and Parse skips it by exact match. With other words here, the line in
// files already written would count as unknown, go to Kept and be written again below the new one.
constexpr std::string_view kHeader = "# Quelar's remembered settings, written by the game.";

const char* boolText(bool b) { return b ? "true" : "false"; }

// A key line's value: one or two key code names of letters and digits, one space apart. Whether
// they name keys is the input layer's to say.
bool isKeyList(std::string_view v, std::string* normal) {
  // Views into the value, joined anew at the end: "ab,  cd" is stored as "ab cd".
  std::vector<std::string_view> names;
  while (!v.empty()) {
    size_t end = v.find_first_of(" \t,");
    std::string_view name = v.substr(0, end);
    v.remove_prefix(end == std::string_view::npos ? v.size() : end);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == ',')) {
      v.remove_prefix(1);
    }
    if (name.empty()) continue;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        return false;
      }
    }
    names.push_back(name);
  }
  if (names.empty() || names.size() > 2) return false;
  *normal = std::string(names[0]);
  if (names.size() == 2) *normal += " " + std::string(names[1]);
  return true;
}

// Nine digits at most, so n cannot pass 999999999, which fits a 32-bit int. A sign is refused, and
// *out is left alone on failure.
bool parseInt(std::string_view v, int lo, int hi, int* out) {
  if (v.empty() || v.size() > 9) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

// Text a person or another version of the game wrote has no control characters; anything with
// them was not written as a settings file, and none of it is kept.
bool isText(std::string_view line) {
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// Checks the shape and the ranges, not the calendar: 2026-13-01 fails, 2026-02-31 passes. The
// length test comes first, since the fixed indexes rely on it.
bool isDate(std::string_view v) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  int month = (v[5] - '0') * 10 + (v[6] - '0'), day = (v[8] - '0') * 10 + (v[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Bytes beyond ASCII fail whether char is signed or not: they are either below 0x20 or above 0x7e.
bool isAccount(std::string_view v) {
  if (v.empty() || v.size() > kMaxAccountLength) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

bool IsScoreServerSetting(std::string_view v) {
  if (v == "none") return true;
  if (!v.starts_with("https://") || v.size() <= 8 || v.size() > kMaxAddressLength) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Strings go out as they are, so they must hold no line break and no blanks at the ends, or Parse
// would read back something else.
std::string Format(const Settings& s) {
  std::string text = std::string(kHeader) + "\n";
  text += std::string("fullscreen = ") + boolText(s.Fullscreen) + "\n";
  text += std::string("mute = ") + boolText(s.Mute) + "\n";
  text += "music-volume = " + std::to_string(s.MusicVolume) + "\n";
  text += "effects-volume = " + std::to_string(s.EffectsVolume) + "\n";
  // Keys runs parallel to kKeyActions: the same index in both is one action, and Parse relies on
  // that too.
  for (size_t i = 0; i < kKeyActions.size(); i++) {
    if (!s.Keys[i].empty()) text += "key-" + std::string(kKeyActions[i]) + " = " + s.Keys[i] + "\n";
  }
  if (s.FinishedGames > 0) text += "finished-games = " + std::to_string(s.FinishedGames) + "\n";
  if (s.TokenStore != "none") text += "token-store = " + s.TokenStore + "\n";
  if (!s.ScoreServer.empty()) text += "score-server = " + s.ScoreServer + "\n";
  if (!s.ScoreCA.empty()) text += "score-ca = " + s.ScoreCA + "\n";
  if (!s.ScoreAccount.empty()) text += "score-account = " + s.ScoreAccount + "\n";
  if (!s.TokenDate.empty()) text += "token-date = " + s.TokenDate + "\n";
  for (const std::string& line : s.Kept) text += line + "\n";
  return text;
}

Loaded Parse(std::string_view text) {
  Loaded out;
  Settings& s = out.value;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    number++;
    if (!isText(line)) {
      // A fresh Loaded also drops the values and problems gathered from the lines before.
      return Loaded{Settings(), {Error("line " + std::to_string(number) + ": not text; using the defaults")}};
    }
    if (line.empty() || line == kHeader) continue;

    auto bad = [&](std::string_view name, const std::string& why) {
      out.problems.push_back(
          Error("line " + std::to_string(number) + ": " + why + "; using the default " + std::string(name)));
    };
    size_t eq = line.find('=');
    // A line without '=' gets an empty name, matches no setting and is kept. Only the first '='
    // splits, so a value may contain more.
    std::string_view name = trim(line.substr(0, eq == std::string_view::npos ? 0 : eq));
    std::string_view value = eq == std::string_view::npos ? "" : trim(line.substr(eq + 1));
    // Comments, and lines of another version or of the player's own, go back as they came.
    bool known = true;
    if (name == "fullscreen" || name == "mute") {
      bool* field = name == "fullscreen" ? &s.Fullscreen : &s.Mute;
      if (value == "true" || value == "false") {
        *field = value == "true";
      } else {
        bad(name, std::string(name) + " must be true or false");
        *field = name == "fullscreen" ? Settings().Fullscreen : Settings().Mute;
      }
    } else if (name == "music-volume" || name == "effects-volume") {
      int* field = name == "music-volume" ? &s.MusicVolume : &s.EffectsVolume;
      // A failed parseInt leaves the field as an earlier line of the same name set it, hence the
      // reset below.
      if (!parseInt(value, 0, kMaxVolume, field)) {
        bad(name, std::string(name) + " must be a whole number from 0 to 100");
        *field = kMaxVolume;
      }
    } else if (name == "finished-games") {
      if (!parseInt(value, 0, 999999999, &s.FinishedGames)) {
        bad(name, "finished-games must be a whole number");
        s.FinishedGames = 0;
      }
    } else if (name == "token-store") {
      if (value == "none" || value == "secret-service" || value == "file") {
        s.TokenStore = std::string(value);
      } else {
        bad(name, "token-store must be none, secret-service or file");
        s.TokenStore = Settings().TokenStore;
      }
    } else if (name == "score-server") {
      if (IsScoreServerSetting(value)) {
        s.ScoreServer = std::string(value);
      } else {
        bad(name, "score-server must be none or an https:// address");
      }
    } else if (name == "score-ca") {
      s.ScoreCA = std::string(value);
    } else if (name == "score-account") {
      if (isAccount(value)) {
        s.ScoreAccount = std::string(value);
      } else {
        bad(name, "score-account must be a name without spaces");
      }
    } else if (name == "token-date") {
      if (isDate(value)) {
        s.TokenDate = std::string(value);
      } else {
        bad(name, "token-date must be a date as 2026-01-31");
      }
    } else if (name.starts_with("key-")) {
      auto it = std::find(kKeyActions.begin(), kKeyActions.end(), name.substr(4));
      if (it == kKeyActions.end()) {
        known = false;
      } else {
        std::string& keys = s.Keys[static_cast<size_t>(it - kKeyActions.begin())];
        if (!isKeyList(value, &keys)) {
          bad(std::string(name) + " keys", std::string(name) + " must name one or two keys");
          keys.clear();
        }
      }
    } else {
      known = false;
    }
    // A known name with a bad value is not kept, so the next save drops the faulty line.
    if (!known) s.Kept.emplace_back(line);
  }
  return out;
}

Loaded Load(const std::string& path) {
  if (path.empty()) return Loaded();
  auto unreadable = [&](const std::string& why) {
    return Loaded{Settings(), {Error("settings: " + path + ": " + why + "; using the defaults")}};
  };
  // Non-blocking, so that a pipe in the file's place cannot hold up the start.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Loaded();
    return unreadable(errnoText(errno));
  }
  struct stat st {};
  std::string text;
  std::string problem;
  // Asks about the open descriptor and not the path, so the file checked is the one read.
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
      // Counted while reading, not taken from st_size, so a file that grows is bounded as well;
      // text holds at most 65536 + 1024 bytes when the loop ends.
      if (text.size() > maxFileSize) problem = "larger than a settings file";
    }
  }
  close(fd);
  if (!problem.empty()) return unreadable(problem);
  Loaded parsed = Parse(text);
  for (Error& e : parsed.problems) e = Error("settings: " + path + ": " + e.Message());
  return parsed;
}

Error Save(const std::string& path, const Settings& settings) {
  if (path.empty()) return Error("settings: no home folder to keep them in");
  size_t slash = path.rfind('/');
  // A bare file name means the current folder; "/settings" gives an empty dir, which makeDirs
  // takes as nothing to make.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (Error err = makeDirs(dir)) return Error("settings: " + err.Message());

  // A reader sees the old settings or the new ones, never half; only the player may read them.
  if (Error err = WriteFileSafely(path, Format(settings), 0600)) return Error("settings: " + err.Message());
  return Error();
}

}  // namespace quelar::settings
