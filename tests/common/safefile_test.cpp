// Replacing a kept file: the new bytes take the file's name whole, with the mode asked for, and a
// failure at any step leaves the old file as it was and nothing of the new one beside it.
#include "common/safefile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "support/without_root.h"

namespace quelar {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Files may grow to `bytes` while it lives: a write past that fails as on a full disk, and the
// signal the kernel sends with it is ignored, as the game's own threads never ask for it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
  sighandler_t oldHandler_ = SIG_DFL;
};

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quelar-safefile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(SafeFile, ReplacesTheFileWholeWithTheModeAskedForAndLeavesNothingBeside) {
  const std::string path = dir + "/settings";
  const mode_t umaskBefore = umask(077);
  ASSERT_FALSE(WriteFileSafely(path, "first", 0644)) << "a file that was not there yet";
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Mode(path), 0644u) << "the mode asked for, whatever the umask";

  // A reader that opened the old file keeps it whole: the new one takes the name, not its bytes.
  std::ifstream reader(path, std::ios::binary);
  const std::string big(1 << 20, 'x');
  ASSERT_FALSE(WriteFileSafely(path, big, 0600));
  umask(umaskBefore);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "first");
  EXPECT_EQ(Read(path), big);
  EXPECT_EQ(Mode(path), 0600u);
  ASSERT_FALSE(WriteFileSafely(path, "", 0600)) << "an empty file is a file";
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Names(dir), std::set<std::string>{"settings"});
}

// Each failure names the file, the step and the reason in one line; the old file is as it was
// and the folder holds what it held.
TEST_F(SafeFile, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoNewOne) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> before;  // what makes the step fail, done just before the write
    const char* says;
  };
  std::unique_ptr<testsupport::WithoutRootsPass> noPass;
  std::unique_ptr<FileSizeLimit> limit;
  const Case cases[] = {
      {"a read-only folder", dir + "/readonly/token",
       [&] {
         fs::permissions(dir + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
         noPass = std::make_unique<testsupport::WithoutRootsPass>();
         ASSERT_TRUE(noPass->Binds()) << "permissions must bind this thread";
       },
       "cannot make a new file in its folder: Permission denied"},
      {"a folder that is gone", dir + "/gone/token", [&] { fs::remove_all(dir + "/gone"); },
       "cannot open its folder: No such file or directory"},
      {"a full disk", dir + "/full/token",
       [&] {
         limit = std::make_unique<FileSizeLimit>(4096);
         ASSERT_TRUE(limit->Set());
       },
       "cannot write the new file: File too large"},
      {"a folder in the file's place", dir + "/taken/token",
       [&] {
         fs::remove(dir + "/taken/token");
         fs::create_directories(dir + "/taken/token/inside");
       },
       "cannot rename the new file over it: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = fs::path(c.path).parent_path();
    fs::create_directories(folder);
    Put(c.path, "the old token");
    ASSERT_NO_FATAL_FAILURE(c.before());
    const std::set<std::string> held = Names(folder);

    Error err = WriteFileSafely(c.path, std::string(64 << 10, 'n'), 0600);
    noPass.reset();
    limit.reset();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.path + ": " + c.says);
    EXPECT_EQ(Names(folder), held) << "no new file is left in the folder";
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(Read(c.path), "the old token");
    }
  }
  EXPECT_TRUE(fs::is_directory(dir + "/taken/token/inside")) << "the folder in the way is untouched";
}

}  // namespace
}  // namespace quelar
