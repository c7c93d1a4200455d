// scripts/local-server.sh, as `make play-online` uses it: a CA, an account and a running server in a
// private data directory, and the four settings the game reads, with no password on the terminal.
#include <sys/stat.h>

#include <csignal>

#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

std::string Setting(const std::string& env_file, const std::string& name) {
  // The file holds `export NAME=value` lines, quoted for the shell; ask the shell for the value.
  std::system((". " + Quote(env_file) + " && printf '%s' \"$" + name + "\" > " + Quote(env_file + ".value")).c_str());
  return ReadFile(env_file + ".value");
}

TEST(LocalServerScript, StartsAServerTheGameCanLogInToAndKeepsThePasswordOffTheTerminal) {
  // The last login may reach the server while it closes: that must fail the login, not kill the
  // test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  std::string script = Quote(std::string(QUELAR_SOURCE_DIR) + "/scripts/local-server.sh");
  std::string build = Quote(std::filesystem::path(QUELAR_BIN_DIR).parent_path().string());
  std::string env = "XDG_DATA_HOME=" + Quote(dir.path) + " ";
  std::string out = dir.path + "/out", err = dir.path + "/err";
  // Whatever fails below, the background server the script starts must not outlive the test.
  struct StopAtEnd {
    std::string command;
    ~StopAtEnd() { std::system(command.c_str()); }
  } stop{env + script + " --stop >/dev/null 2>&1"};
  int rc = std::system((env + script + " " + build + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  ASSERT_EQ(rc, 0) << ReadFile(err);
  std::string env_file = ReadFile(out);
  while (!env_file.empty() && env_file.back() == '\n') env_file.pop_back();
  ASSERT_EQ(env_file, dir.path + "/quelar/score-env.sh");

  std::string url = Setting(env_file, "QUELAR_SCORE_URL");
  std::string ca = Setting(env_file, "QUELAR_SCORE_CA");
  std::string user = Setting(env_file, "QUELAR_SCORE_USERNAME");
  std::string password = Setting(env_file, "QUELAR_SCORE_PASSWORD");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(https://127\.0\.0\.1:(\d+)/api/v1)"))) << url;
  EXPECT_EQ(user.size(), 10u);
  EXPECT_EQ(password.size(), 51u);
  EXPECT_TRUE(std::regex_match(password, std::regex(R"([A-Za-z0-9[:punct:]]{51})")));
  EXPECT_EQ(ReadFile(out).find(password), std::string::npos);
  EXPECT_EQ(ReadFile(err).find(password), std::string::npos);
  for (const char* f : {"/quelar/score-env.sh", "/quelar/player.cred", "/quelar/ca-key.pem", "/quelar/scores.db"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 077, 0u) << f << " is private";
  }

  auto login = [&] {
    httplib::SSLClient c("127.0.0.1", std::stoi(m[1]));
    c.set_ca_cert_path(ca.c_str());
    c.enable_server_certificate_verification(true);
    c.set_read_timeout(10);
    return Login(c, user, password);
  };
  EXPECT_EQ(login().size(), 64u) << "the game's settings log in";

  // A second call reuses the running server and the same account.
  ASSERT_EQ(std::system((env + script + " " + build + " >/dev/null 2>" + Quote(err)).c_str()), 0) << ReadFile(err);
  EXPECT_EQ(Setting(env_file, "QUELAR_SCORE_URL"), url);
  EXPECT_NE(ReadFile(err).find("reusing"), std::string::npos) << ReadFile(err);

  EXPECT_EQ(std::system((env + script + " --stop >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(login().empty()) << "the server is gone";
}

}  // namespace
}  // namespace quelar::server::testing
