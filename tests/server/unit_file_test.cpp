// The systemd unit that runs quelar-scored on a real machine: systemd's own checker accepts it
// without a warning.
#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

const std::string kUnit = std::string(QUELAR_SOURCE_DIR) + "/dist/systemd/quelar-scored.service";

TEST(SystemdUnit, SystemdAnalyzeVerifiesItWithoutAWarning) {
  TempDir dir;
  // The unit names the installed binary; the checker wants it to exist, so point it at this build.
  std::string unit = ReadFile(kUnit);
  ASSERT_FALSE(unit.empty());
  const std::string installed = "/usr/local/bin/quelar-scored";
  auto at = unit.find("ExecStart=" + installed);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at + 10, installed.size(), Bin());
  std::ofstream(dir.path + "/quelar-scored.service") << unit;
  auto [status, out] = RunBin("--help", dir.path);  // the binary runs at all
  ASSERT_EQ(status, 0);
  std::string log = dir.path + "/verify.log";
  int rc = std::system(("systemd-analyze verify --man=no " + Quote(dir.path + "/quelar-scored.service") + " >" +
                        Quote(log) + " 2>&1")
                           .c_str());
  EXPECT_EQ(rc, 0) << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "") << "systemd warns about the unit";
}

}  // namespace
}  // namespace quelar::server::testing
