// The install and the package, through the Makefile's own targets on this build tree: what lands
// where, the desktop validators' word on it, the installed game starting from its installed path,
// and a .deb whose dependencies are what dpkg-shlibdeps reads off the binaries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "support/e2e_support.h"
#include "support/online_support.h"
#include "support/x11_support.h"

namespace quelar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Shell;

const std::string kBuild = fs::path(QUELAR_BIN_DIR).parent_path().string();
const std::string kSource = QUELAR_SOURCE_DIR;
const std::string kId = QUELAR_APP_ID;

// Every file below root, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
  }
  return files;
}

// What a command wrote on both outputs, and its status, as "output\nstatus N".
std::string Command(const std::string& cmd) { return Shell("(" + cmd + ") 2>&1; echo \"status $?\""); }

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("quelar-install");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(Install, MakeInstallLaysOutValidFilesAndTheInstalledGameStarts) {
  const std::string dest = dir + "/dest";
  std::string out = Command("make -s -C " + kSource + " install BUILD=" + kBuild + " DESTDIR=" + dest);
  ASSERT_TRUE(out.ends_with("status 0\n")) << out;

  const fs::path prefix = fs::path(dest) / "usr/local";
  std::set<std::string> want = {
      "bin/quelar",
      "bin/quelar-scored",
      "share/applications/" + kId + ".desktop",
      "share/metainfo/" + kId + ".metainfo.xml",
      "share/man/man6/quelar.6.gz",
      "share/man/man8/quelar-scored.8.gz",
      "share/doc/quelar/copyright",
      "share/doc/quelar/OFL.txt",
  };
  for (int size : {32, 64, 128, 256}) {
    want.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                "/apps/" + kId + ".png");
  }
  EXPECT_EQ(FilesUnder(dest), [&] {
    std::set<std::string> full;
    for (auto& f : want) full.insert("usr/local/" + f);
    return full;
  }());
  for (const char* exe : {"bin/quelar", "bin/quelar-scored"}) {
    EXPECT_EQ(access((prefix / exe).c_str(), X_OK), 0) << exe;
  }

  // The desktop's own validators, and man's formatter, have nothing to say.
  EXPECT_EQ(Command("desktop-file-validate " + (prefix / "share/applications").string() + "/" + kId +
                ".desktop"),
            "status 0\n");
  std::string appstream = Command("appstreamcli validate --no-net " +
                              (prefix / "share/metainfo").string() + "/" + kId + ".metainfo.xml");
  EXPECT_TRUE(appstream.ends_with("status 0\n")) << appstream;
  EXPECT_EQ(appstream.find("W:"), std::string::npos) << appstream;
  for (const char* page : {"man6/quelar.6.gz", "man8/quelar-scored.8.gz"}) {
    EXPECT_EQ(Command("zcat " + (prefix / "share/man" / page).string() + " | groff -man -ww -z"),
              "status 0\n")
        << page;
  }
  // The licence notes carry the font's licence whole.
  std::string ofl = ReadFile(fs::path(kSource) / "third_party/font/OFL.txt");
  ASSERT_NE(ofl.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
  EXPECT_EQ(ReadFile(prefix / "share/doc/quelar/OFL.txt"), ofl);
  EXPECT_NE(ReadFile(prefix / "share/doc/quelar/copyright").find(ofl), std::string::npos);

  // The installed game, from its installed path with a fresh home, opens its window and ends
  // with status 0 when the window is closed.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the start needs a display (the suite runs under xvfb-run)";
  const std::string home = dir + "/home";
  fs::create_directories(home);
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type null }\n";
  pid_t game = testsupport::Spawn({(prefix / "bin/quelar").string()},
                                  {"HOME=" + home, "XDG_CONFIG_HOME=", "QUELAR_SCORE_URL="},
                                  dir + "/game.log");
  unsigned long window = 0;
  bool opened = testsupport::WaitFor(
      [&] { return (window = testsupport::WindowOfProcess(game)) != 0; }, 20s);
  if (!opened) testsupport::WaitForExit(game, 0ms);
  ASSERT_TRUE(opened) << ReadFile(dir + "/game.log");
  // Closed once the loop runs: the title's dark red "PRESS SPACE TO START" is on the screen.
  auto titleRed = [] {
    std::string rgb = Shell("import -window root -depth 8 rgb:-");
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      auto near = [](char c, int v) { return std::abs(static_cast<unsigned char>(c) - v) < 40; };
      n += near(rgb[i], 128) && near(rgb[i + 1], 0) && near(rgb[i + 2], 0);
    }
    return n;
  };
  ASSERT_TRUE(testsupport::WaitFor([&] { return titleRed() > 500; }, 20s, 100ms)) << ReadFile(dir + "/game.log");
  ASSERT_TRUE(testsupport::CloseWindow(window));
  EXPECT_EQ(testsupport::WaitForExit(game, 10s), 0) << ReadFile(dir + "/game.log");
}

TEST_F(Install, PackageDependsOnWhatTheBinariesLinkAndHoldsTheInstall) {
  std::string out = Command("make -s -C " + kSource + " package BUILD=" + kBuild);
  ASSERT_TRUE(out.ends_with("status 0\n")) << out;
  std::string arch = Shell("dpkg --print-architecture");
  arch.erase(arch.find_last_not_of('\n') + 1);
  const std::string deb = kBuild + "/package/quelar_" QUELAR_VERSION "_" + arch + ".deb";
  ASSERT_TRUE(fs::exists(deb)) << out;
  ASSERT_NE(out.find(deb), std::string::npos) << "make package names the package it made";

  // dpkg-shlibdeps run here on the installed binaries must agree with the control file.
  const std::string usr = dir + "/usr";
  ASSERT_EQ(Command("DESTDIR=" + usr + " cmake --install " + kBuild + " --prefix /usr >/dev/null"),
            "status 0\n");
  fs::create_directories(dir + "/debian");
  std::ofstream(dir + "/debian/control") << "Source: quelar\n\nPackage: quelar\nArchitecture: any\n";
  std::string shlibs = Shell("cd " + dir + " && dpkg-shlibdeps -O -e " + usr +
                             "/usr/bin/quelar -e " + usr + "/usr/bin/quelar-scored 2>/dev/null");
  ASSERT_TRUE(shlibs.starts_with("shlibs:Depends=")) << shlibs;
  std::string depends = shlibs.substr(std::string("shlibs:Depends=").size());
  depends.erase(depends.find_last_not_of('\n') + 1);
  EXPECT_EQ(Shell("dpkg-deb -f " + deb + " Depends"), depends + "\n");
  for (const char* lib : {"libglfw3", "libchipmunk7", "libasound2", "libcurl4", "libsqlite3-0"}) {
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " is linked, so a dependency";
  }
  EXPECT_EQ(Shell("dpkg-deb -f " + deb + " Package Version Section"),
            "Package: quelar\nVersion: " QUELAR_VERSION "\nSection: games\n");

  // The package holds exactly the install under /usr: the same files, the same bytes except
  // for the binaries, which it strips.
  const std::string unpacked = dir + "/unpacked";
  ASSERT_EQ(Command("dpkg-deb -x " + deb + " " + unpacked), "status 0\n");
  ASSERT_EQ(FilesUnder(unpacked), FilesUnder(usr));
  for (const std::string& f : FilesUnder(usr)) {
    if (f.starts_with("usr/bin/")) continue;
    EXPECT_EQ(ReadFile(fs::path(unpacked) / f), ReadFile(fs::path(usr) / f)) << f;
  }
  for (const char* exe : {"usr/bin/quelar", "usr/bin/quelar-scored"}) {
    std::string kind = Shell("file -b " + (fs::path(unpacked) / exe).string());
    EXPECT_NE(kind.find("ELF"), std::string::npos) << kind;
    EXPECT_NE(kind.find("stripped"), std::string::npos) << kind;
    EXPECT_EQ(kind.find("not stripped"), std::string::npos) << kind;
  }
  EXPECT_EQ(Shell("env -u DISPLAY " + unpacked + "/usr/bin/quelar --version"),
            "quelar " QUELAR_VERSION "\n");
}

}  // namespace
}  // namespace quelar
