#include "scores/localscores.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "common/safefile.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "scores/userfiles.h"
#include "storage/storage.h"

namespace quelar::scores {

namespace {

// The storage files every score under an account. The local list has no logins: its scores
// belong to one account whose hash no password can match, since it is no Argon2id string.
constexpr const char* kLocalAccount = "this-computer";

struct OpenList {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::unique_ptr<storage::Storage> storage;
  int64_t user = 0;
};

// Whether the open list is still the file at its path: one removed or replaced while the game
// runs is opened anew rather than written where nobody will find it.
bool StillThere(const OpenList& l) {
  struct stat st {};
  return stat(l.path.c_str(), &st) == 0 && st.st_dev == l.device && st.st_ino == l.inode;
}

// Only a file that is not a database or fails its integrity check is damaged. Anything else (a
// busy or locked list, a file of a newer game, no permission, a full disk, an I/O error, too many
// open files) says nothing against the file, which is left exactly as it is.
bool IsDamage(const storage::ErrorCode& c) {
  return c.sqlite_primary() == SQLITE_NOTADB || c.sqlite_primary() == SQLITE_CORRUPT;
}

std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the file can hold a list: a regular file, only the player's, empty (a new list) or
// starting as every SQLite database does. SQLite gives its -wal and -shm files the mode of this
// one. *damaged tells a file that is no list (a folder or link in its place, other bytes) from one
// that could not be looked at.
Error CheckFile(const std::string& path, bool* damaged) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *damaged = errno == EISDIR || errno == ELOOP;
    return Error(std::strerror(errno));
  }
  struct stat st {};
  Error err;
  char head[16] = {};
  ssize_t got = 0;
  if (fstat(fd, &st) != 0) {
    err = Error(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    *damaged = true;
    err = Error("not a regular file");
  } else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    err = Error(std::string("cannot restrict it: ") + std::strerror(errno));
  } else if (st.st_size > 0 && (got = pread(fd, head, sizeof head, 0)) < 0) {
    err = Error(std::string("cannot read it: ") + std::strerror(errno));
  } else if (st.st_size > 0 && (got != sizeof head || std::memcmp(head, "SQLite format 3", sizeof head) != 0)) {
    *damaged = true;
    err = Error("not an SQLite database");
  }
  close(fd);
  return err;
}

// SQLite's quick_check of the whole file, read-only, before the storage writes anything to it:
// damage in pages the list does not read shows now rather than on a later write.
Error QuickCheck(const std::string& path, storage::ErrorCode* code) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string problem;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st);
      if (rc != SQLITE_ROW) break;
      auto line = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string text = line ? line : "";
      if (text != "ok" && problem.empty()) {
        // A log line holds one line of the report.
        for (char& ch : text) ch = ch == '\n' ? ' ' : ch;
        problem = text;
      }
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  Error err;
  if (rc != SQLITE_OK) {
    code->sqlite = db ? sqlite3_extended_errcode(db) : rc;
    err = Error(std::string("sqlite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  } else if (!problem.empty()) {
    code->sqlite = SQLITE_CORRUPT;
    err = Error("failed its integrity check: " + problem);
  }
  sqlite3_close(db);
  return err;
}

// Opens the list; on failure *damaged tells whether the file itself is at fault.
Result<OpenList> OpenOnce(const std::string& path, bool* damaged) {
  *damaged = false;
  if (Error err = CheckFile(path, damaged)) return err;
  // A check that could not run (a log to recover that a reader may not replay, say) decides
  // nothing: the storage, which may write, opens the file and tells.
  storage::ErrorCode code;
  if (Error err = QuickCheck(path, &code); err && IsDamage(code)) {
    *damaged = true;
    return err;
  }
  try {
    OpenList l;
    l.path = path;
    l.storage = storage::OpenSqliteStorage(path);
    l.storage->PutUser(kLocalAccount, storage::kNoPasswordHash, false);
    auto user = l.storage->FindUser(kLocalAccount);
    if (!user) return Error("its account is missing");
    l.user = user->id;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
    l.device = st.st_dev;
    l.inode = st.st_ino;
    // Reads the list's pages once, so that damage shows now rather than on the score screen.
    l.storage->TopScores(scoreVersion, kLocalListSize);
    return l;
  } catch (const storage::StorageError& e) {
    *damaged = IsDamage(e.code());
    if (e.code().newer_schema)
      return Error(std::string("a newer version of the game wrote it, left as it is: ") + e.what());
    return Error(e.what());
  }
}

// "path.damaged-20260105-142230", or "" when the file could not be moved.
std::string SetAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string aside = path + ".damaged-" + stamp;
  for (int n = 2; access(aside.c_str(), F_OK) == 0; n++) {
    aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), aside.c_str()) != 0) return "";
  // A log left beside the old file would be replayed into the new one.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string from = path + suffix;
    if (rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT) unlink(from.c_str());
  }
  return aside;
}

constexpr const char* kReplaySuffix = ".qrp";

std::string ReplayFolder(const std::string& listPath) { return Parent(listPath) + "/replays"; }

// Removes every replay whose entry is no longer on the list, and what a crash left half written
// (under the list's lock no other game is writing one).
void DropReplaysOffTheList(const std::string& listPath, const std::vector<storage::StoredScore>& kept) {
  std::set<std::string> keep;
  for (const auto& row : kept) keep.insert(std::to_string(row.id) + kReplaySuffix);
  const std::string dir = ReplayFolder(listPath);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || keep.count(name)) continue;
    std::string file = dir + "/" + name;
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool unfinished = IsUnfinishedWrite(name);
    const bool replay = name.size() > 4 && name.ends_with(kReplaySuffix);
    if (unfinished || replay) unlink(file.c_str());
  }
  closedir(d);
}

// Two games may keep one list (two windows of it, say). Each looks at and changes the list and its
// replays only while it holds this lock, on a file beside the list that is never renamed or
// removed: otherwise one game could remove a replay the other had just put in place, having read
// the list before the other's entry was on it.
class ListLock {
 public:
  ListLock() = default;
  ListLock(ListLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ListLock& operator=(ListLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~ListLock() {
    if (fd_ >= 0) close(fd_);  // and the lock goes with it
  }

  // Waits for the other game's turn, kWait at most (it holds the lock for a few writes).
  static Result<ListLock> Take(const std::string& listPath) {
    if (listPath.empty()) return Error("no home folder to keep it in");
    if (Error err = MakePrivateFolder(Parent(listPath))) return err;
    const std::string path = listPath + ".lock";
    ListLock held;
    held.fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (held.fd_ < 0) return Error(path + ": " + std::strerror(errno));
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (flock(held.fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Error(path + ": " + std::strerror(errno));
      if (std::chrono::steady_clock::now() >= until) {
        return Error("another game has held it for " + std::to_string(kWait.count()) + " s (" + path + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return held;
  }

 private:
  static constexpr std::chrono::seconds kWait{10};
  int fd_ = -1;
};

struct LocalState {
  std::mutex mu;
  std::unique_ptr<OpenList> current;  // the open list
  std::string reportedFailure;        // the path whose failure has been logged
};

// Never destroyed: the score thread may be writing when the process ends.
LocalState& State() {
  static auto* s = new LocalState;
  return *s;
}

// The open list for the path, opening it (and setting a damaged file aside) when needed. The
// caller holds the list's lock.
Result<OpenList*> ListAt(const std::string& path) {
  auto& current = State().current;
  if (current && current->path == path && StillThere(*current)) return current.get();
  current.reset();
  bool damaged = false;
  auto opened = OpenOnce(path, &damaged);
  if (opened.err && damaged) {
    std::string aside = SetAside(path);
    if (aside.empty()) return opened.err;
    platform::LogLine("the top list on this computer could not be read (" + opened.err.Message() + "): set aside as " +
                      aside + ", a new list begins");
    opened = OpenOnce(path, &damaged);
  }
  if (opened.err) return opened.err;
  current = std::make_unique<OpenList>(std::move(opened.value));
  return current.get();
}

// One line per list that cannot be kept, not one per retry.
Outcome LocalFailure(const std::string& path, const std::string& why) {
  if (State().reportedFailure != path) {
    State().reportedFailure = path;
    platform::LogLine("cannot keep the top list on this computer (" + path + "): " + why);
  }
  State().current.reset();
  return Outcome{ScoreFailure::LocalFailed, 0, {}};
}

int64_t ToStored(uint64_t v) {
  return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max()));
}

}  // namespace

std::string DefaultLocalListPath() {
  std::string base = UserBaseDir("XDG_DATA_HOME", ".local/share");
  return base.empty() ? "" : base + "/quelar/toplist.db";
}

ListAnswer ReadLocalList(const std::string& path) {
  std::lock_guard lock(State().mu);
  auto held = ListLock::Take(path);
  if (held.err) return {LocalFailure(path, held.err.Message()), std::nullopt};
  auto list = ListAt(path);
  if (list.err) return {LocalFailure(path, list.err.Message()), std::nullopt};
  try {
    std::vector<score> out;
    // The screens show rank, name and points; the date stays the zero time.
    for (const auto& row : list.value->storage->TopScores(scoreVersion, kLocalListSize)) {
      score s;
      s.Points = static_cast<uint64_t>(std::max<int64_t>(row.points, 0));
      s.Hit = static_cast<uint64_t>(std::max<int64_t>(row.hit, 0));
      s.Duration = row.time_ns;
      s.Name = row.name;
      s.Version = row.version;
      s.Id = row.id;
      out.push_back(std::move(s));
    }
    return {Outcome{}, std::move(out)};
  } catch (const storage::StorageError& e) {
    return {LocalFailure(path, e.what()), std::nullopt};
  }
}

std::string LocalReplayPath(const std::string& listPath, int64_t id) {
  return ReplayFolder(listPath) + "/" + std::to_string(id) + kReplaySuffix;
}

Outcome AddToLocalList(const std::string& path, const score& s, const std::vector<uint8_t>& replay) {
  std::lock_guard lock(State().mu);
  auto held = ListLock::Take(path);
  if (held.err) return LocalFailure(path, held.err.Message());
  auto list = ListAt(path);
  if (list.err) return LocalFailure(path, list.err.Message());
  try {
    storage::StoredScore row{0,
                             ToStored(s.Points),
                             ToStored(s.Hit),
                             s.Duration,
                             ValidUTF8(s.Name),
                             scoreVersion,
                             platform::WallNanos() / 1000,
                             list.value->user};
    list.value->storage->AddScoreKeepingBest(row, kLocalListSize);
    const auto kept = list.value->storage->TopScores(scoreVersion, kLocalListSize);
    const bool onTheList = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.id == row.id; });
    // The replay takes its entry's name whole or not at all: a crash or a full disk leaves an
    // entry without a replay at worst, never one whose replay is half written.
    if (!replay.empty() && onTheList) {
      Error err = MakePrivateFolder(ReplayFolder(path));
      if (!err) {
        err = WriteFileSafely(LocalReplayPath(path, row.id),
                              std::string_view(reinterpret_cast<const char*>(replay.data()), replay.size()), 0600);
      }
      if (err) platform::LogLine("cannot keep the replay of the score: " + err.Message());
    }
    DropReplaysOffTheList(path, kept);
    return Outcome{};
  } catch (const storage::StorageError& e) {
    return LocalFailure(path, e.what());
  }
}

}  // namespace quelar::scores
