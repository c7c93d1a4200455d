// The install and the packages, through the Makefile's own targets on this build tree: what lands
// where, the desktop validators' word on it, the installed game starting from its installed path,
// and two .debs, the game and the server, whose dependencies are what dpkg-shlibdeps reads off
// each one's binary and which lintian finds no error in.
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
      "games/quelar",
      "bin/quelar-scored",
      "lib/systemd/system/quelar-scored.service",
      "lib/systemd/system/quelar-scored@.service",
      "lib/sysusers.d/quelar-scored.conf",
      "share/applications/" + kId + ".desktop",
      "share/metainfo/" + kId + ".metainfo.xml",
      "share/man/man6/quelar.6.gz",
      "share/man/man8/quelar-scored.8.gz",
      "share/doc/quelar/copyright",
      "share/doc/quelar/OFL.txt",
      "share/doc/quelar/changelog.gz",
      "share/doc/quelar-scored/copyright",
      "share/doc/quelar-scored/changelog.gz",
  };
  for (int size : {32, 64, 128, 256}) {
    want.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + kId + ".png");
  }
  EXPECT_EQ(FilesUnder(dest), [&] {
    std::set<std::string> full;
    for (auto& f : want) full.insert("usr/local/" + f);
    return full;
  }());
  for (const char* exe : {"games/quelar", "bin/quelar-scored"}) {
    EXPECT_EQ(access((prefix / exe).c_str(), X_OK), 0) << exe;
  }
  // What names an installed program names it where this install put it, not on a PATH that a
  // desktop session or systemd may not have (neither has /usr/games on it).
  EXPECT_NE(ReadFile(prefix / "share/applications" / (kId + ".desktop")).find("\nExec=/usr/local/games/quelar\n"),
            std::string::npos);
  for (const char* unit : {"quelar-scored.service", "quelar-scored@.service"}) {
    EXPECT_NE(ReadFile(prefix / "lib/systemd/system" / unit).find("\nExecStart=/usr/local/bin/quelar-scored serve "),
              std::string::npos)
        << unit;
  }

  // The desktop's own validators, and man's formatter, have nothing to say.
  EXPECT_EQ(Command("desktop-file-validate " + (prefix / "share/applications").string() + "/" + kId + ".desktop"),
            "status 0\n");
  std::string appstream =
      Command("appstreamcli validate --no-net " + (prefix / "share/metainfo").string() + "/" + kId + ".metainfo.xml");
  EXPECT_TRUE(appstream.ends_with("status 0\n")) << appstream;
  EXPECT_EQ(appstream.find("W:"), std::string::npos) << appstream;
  for (const char* page : {"man6/quelar.6.gz", "man8/quelar-scored.8.gz"}) {
    EXPECT_EQ(Command("zcat " + (prefix / "share/man" / page).string() + " | groff -man -ww -z"), "status 0\n") << page;
  }
  // The licence notes carry the font's licence whole.
  std::string ofl = ReadFile(fs::path(kSource) / "third_party/font/OFL.txt");
  ASSERT_NE(ofl.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
  EXPECT_EQ(ReadFile(prefix / "share/doc/quelar/OFL.txt"), ofl);
  EXPECT_NE(ReadFile(prefix / "share/doc/quelar/copyright").find(ofl), std::string::npos);
  // Both programs carry the physics engine, and so its notice.
  for (const char* notes : {"share/doc/quelar/copyright", "share/doc/quelar-scored/copyright"}) {
    EXPECT_NE(ReadFile(prefix / notes).find("Copyright (c) 2007-2015 Scott Lembcke and Howling Moon Software"),
              std::string::npos)
        << notes;
  }

  // The installed game, from its installed path with a fresh home, opens its window and ends
  // with status 0 when the window is closed.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the start needs a display (the suite runs under xvfb-run)";
  const std::string home = dir + "/home";
  fs::create_directories(home);
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type null }\n";
  pid_t game = testsupport::Spawn({(prefix / "games/quelar").string()},
                                  {"HOME=" + home, "XDG_CONFIG_HOME=", "QUELAR_SCORE_URL="}, dir + "/game.log");
  unsigned long window = 0;
  bool opened = testsupport::WaitFor([&] { return (window = testsupport::WindowOfProcess(game)) != 0; }, 20s);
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

TEST_F(Install, TwoPackagesSplitTheInstallAndPassLintian) {
  std::string out = Command("make -s -C " + kSource + " package BUILD=" + kBuild);
  ASSERT_TRUE(out.ends_with("status 0\n")) << out;
  std::string arch = Shell("dpkg --print-architecture");
  arch.erase(arch.find_last_not_of('\n') + 1);

  // The install under /usr, which the two packages share between them.
  const std::string usr = dir + "/usr";
  ASSERT_EQ(Command("DESTDIR=" + usr + " cmake --install " + kBuild + " --prefix /usr >/dev/null"), "status 0\n");
  fs::create_directories(dir + "/debian");
  std::ofstream(dir + "/debian/control") << "Source: quelar\n\nPackage: quelar\nArchitecture: any\n";

  struct Package {
    std::string name;
    std::string binary;
    std::string section;
    std::string extraDepends;  // besides what the binary links
    std::vector<std::string> links;
    std::vector<std::string> never;  // the other program's libraries, and the distribution's engine
  };
  const Package packages[] = {
      {"quelar",
       "usr/games/quelar",
       "games",
       "",
       {"libglfw3", "libasound2", "libcurl4", "libsqlite3-0"},
       // The physics engine is built into the binary, not the distribution's library.
       {"libpq5", "libsodium23", "libchipmunk7"}},
      {"quelar-scored",
       "usr/bin/quelar-scored",
       "net",
       "adduser",
       {"libpq5", "libsodium23", "libsqlite3-0", "libssl3"},
       {"libglfw3", "libasound2", "libcurl4", "libchipmunk7"}},
  };
  std::set<std::string> packaged;
  std::string debs;
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    const std::string deb = kBuild + "/package/" + p.name + "_" QUELAR_VERSION "_" + arch + ".deb";
    ASSERT_TRUE(fs::exists(deb)) << out;
    ASSERT_NE(out.find(deb), std::string::npos) << "make package names the packages it made";
    debs += " " + deb;
    EXPECT_EQ(Shell("dpkg-deb -f " + deb + " Package Version Section"),
              "Package: " + p.name + "\nVersion: " QUELAR_VERSION "\nSection: " + p.section + "\n");

    // Its dependencies are what dpkg-shlibdeps, run here on its binary, reads off the libraries.
    std::string shlibs = Shell("cd " + dir + " && dpkg-shlibdeps -O -e " + usr + "/" + p.binary + " 2>/dev/null");
    ASSERT_TRUE(shlibs.starts_with("shlibs:Depends=")) << shlibs;
    std::string depends = shlibs.substr(std::string("shlibs:Depends=").size());
    depends.erase(depends.find_last_not_of('\n') + 1);
    for (const std::string& lib : p.links) {
      EXPECT_NE(depends.find(lib), std::string::npos) << lib << " is linked, so a dependency";
    }
    if (!p.extraDepends.empty()) depends = p.extraDepends + ", " + depends;
    std::string control = Shell("dpkg-deb -f " + deb + " Depends");
    EXPECT_EQ(control, depends + "\n");
    for (const std::string& lib : p.never) {
      EXPECT_EQ(control.find(lib), std::string::npos) << lib << " belongs to the other package";
    }

    // It holds its part of the install: the same bytes except for the binary, which it strips.
    const std::string unpacked = dir + "/" + p.name;
    ASSERT_EQ(Command("dpkg-deb -x " + deb + " " + unpacked), "status 0\n");
    for (const std::string& f : FilesUnder(unpacked)) {
      EXPECT_TRUE(packaged.insert(f).second) << f << " is in both packages";
      if (f == p.binary) continue;
      EXPECT_EQ(ReadFile(fs::path(unpacked) / f), ReadFile(fs::path(usr) / f)) << f;
    }
    std::string kind = Shell("file -b " + (fs::path(unpacked) / p.binary).string());
    EXPECT_NE(kind.find("ELF"), std::string::npos) << kind;
    EXPECT_NE(kind.find("stripped"), std::string::npos) << kind;
    EXPECT_EQ(kind.find("not stripped"), std::string::npos) << kind;
  }
  EXPECT_EQ(packaged, FilesUnder(usr)) << "the two packages hold the whole install";
  EXPECT_EQ(Shell("env -u DISPLAY " + dir + "/quelar/usr/games/quelar --version"), "quelar " QUELAR_VERSION "\n");
  EXPECT_NE(ReadFile(dir + "/quelar-scored/usr/lib/systemd/system/quelar-scored.service")
                .find("\nExecStart=/usr/bin/quelar-scored serve "),
            std::string::npos);
  // Installing creates the service's user, and enables nothing.
  EXPECT_EQ(Command("cd " + dir + " && dpkg-deb -e " + kBuild + "/package/quelar-scored_" QUELAR_VERSION "_" + arch +
                    ".deb control && ls control && ! grep -n 'systemctl.*enable' control/*"),
            "control\nmd5sums\npostinst\npostrm\nprerm\nstatus 0\n");

  // Debian's own checker finds no error in either (its warnings are for people to weigh).
  std::string lintian = Command("lintian --tag-display-limit 0" + debs);
  EXPECT_TRUE(lintian.ends_with("status 0\n")) << lintian;
  EXPECT_EQ(lintian.find("\nE: "), std::string::npos) << lintian;
  EXPECT_FALSE(lintian.starts_with("E: ")) << lintian;
}

}  // namespace
}  // namespace quelar
