// The systemd units that run quelar-scored on a real machine, alone on SQLite or as one of several
// instances on PostgreSQL: systemd's own checker accepts each without a warning.
#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

TEST(SystemdUnit, SystemdAnalyzeVerifiesEachWithoutAWarning) {
  auto [status, out] = RunBin("--help", TempDir().path);  // the binary runs at all
  ASSERT_EQ(status, 0);
  struct Unit {
    const char* file;
    const char* checked_as;  // a template is checked as one of its instances
  };
  for (const Unit u : {Unit{"quelar-scored.service", "quelar-scored.service"},
                       Unit{"quelar-scored@.service", "quelar-scored@8444.service"}}) {
    TempDir dir;
    // The unit names the installed binary; the checker wants it to exist, so point it at this build.
    std::string unit = ReadFile(std::string(QUELAR_SOURCE_DIR) + "/dist/systemd/" + u.file);
    ASSERT_FALSE(unit.empty()) << u.file;
    const std::string installed = "/usr/local/bin/quelar-scored";
    auto at = unit.find("ExecStart=" + installed);
    ASSERT_NE(at, std::string::npos) << u.file;
    unit.replace(at + 10, installed.size(), Bin());
    std::ofstream(dir.path + "/" + u.file) << unit;
    std::string log = dir.path + "/verify.log";
    int rc = std::system(
        ("systemd-analyze verify --man=no " + Quote(dir.path + "/" + u.checked_as) + " >" + Quote(log) + " 2>&1")
            .c_str());
    EXPECT_EQ(rc, 0) << u.file << ": " << ReadFile(log);
    EXPECT_EQ(ReadFile(log), "") << "systemd warns about " << u.file;
  }
}

}  // namespace
}  // namespace quelar::server::testing
