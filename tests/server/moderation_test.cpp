// The operator's commands, through the real binary, against both engines: each change reaches the
// list of a running server within a second (on PostgreSQL, of a second instance too), nothing is
// deleted, and the audit keeps every action.
#include <nlohmann/json.hpp>

#include <vector>

#include "server/pg_server.h"
#include "server/server_fixture.h"
#include "support/wait_for.h"

namespace quelar::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Gives the points in the order the server lists them, so a comparison checks the ranking too. A
// failed request or a status other than 200 gives {-1}, which matches no list wanted here, so a
// poll simply tries again.
std::vector<long long> Points(httplib::SSLClient& c) {
  auto r = c.Get("/api/v1/score/alpha2");
  if (!r || r->status != 200) return {-1};
  std::vector<long long> out;
  for (const auto& e : nlohmann::json::parse(r->body)) out.push_back(e["points"].get<long long>());
  return out;
}

// Standard output and exit status of a command of the binary.
std::pair<int, std::string> Command(const std::string& args, const std::string& dir) {
  std::string out = dir + "/command.out";
  // The shell splits `args`, so callers quote whatever holds spaces. Every call overwrites the
  // same output file, which is why it is read back before returning.
  int rc = std::system((Quote(Bin()) + " " + args + " </dev/null >" + Quote(out) + " 2>/dev/null").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out)};
}

// The parameter picks the engine: true for PostgreSQL with two server instances, false for SQLite
// with one. Every case starts from two accounts with two scores each.
class ModerationTest : public ServerDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool OnPostgres() const { return GetParam(); }

  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the wrapper ends this one
    // as well.
    ASSERT_NO_FATAL_FAILURE(ServerDirTest::SetUp());
    std::vector<std::string> args = {"--login-limit", "1000", "--login-name-limit", "1000"};
    if (OnPostgres()) {
      std::string error;
      ASSERT_TRUE(pg.Start(&error)) << error;
      db = pg.CreateDatabase("scores");
      db_flags = "--db " + Quote(db) + " --db-password-file " + Quote(pg.password_file());
      // The new database is empty, so the honest player is added here too; the SQLite branch adds
      // only the second account.
      ASSERT_EQ(AddUser(db, kUser, kPassword, "--db-password-file " + Quote(pg.password_file())), 0);
      ASSERT_EQ(AddUser(db, "cheater001", kPassword, "--db-password-file " + Quote(pg.password_file())), 0);
      args.insert(args.end(), {"--db-password-file", pg.password_file(), "--reread-seconds", "0"});
      ASSERT_TRUE(second.Start(dir.path, db, args)) << second.Log();
    } else {
      db_flags = "--db " + Quote(db);
      ASSERT_EQ(AddUser(db, "cheater001", kPassword), 0);
    }
    ASSERT_TRUE(first.Start(dir.path, db, args)) << first.Log();
    auto c = Client(dir.path, first.port);
    std::string honest = Login(*c, kUser, kPassword), cheater = Login(*c, "cheater001", kPassword);
    ASSERT_FALSE(honest.empty());
    ASSERT_FALSE(cheater.empty());
    cheater_token = cheater;
    // A hit is worth 10 points, so these runs score 900, 500, 300 and 100. The cheater holds the
    // first and last places.
    ASSERT_EQ(PostScore(*c, cheater, RunOf(90, "FAKE")), 201);
    ASSERT_EQ(PostScore(*c, honest, RunOf(50, "ACE")), 201);
    ASSERT_EQ(PostScore(*c, honest, RunOf(30, "BOB")), 201);
    ASSERT_EQ(PostScore(*c, cheater, RunOf(10, "ALT")), 201);
    // The posts went to `first` alone; waiting for every server gives later changes a common
    // starting list.
    for (auto* s : Servers()) ASSERT_TRUE(Shows(*s, {900, 500, 300, 100}, seconds(5))) << s->Log();
  }

  std::vector<ServerProcess*> Servers() {
    if (OnPostgres()) return {&first, &second};
    return {&first};
  }

  // Whether the server's list becomes `want` within `limit`.
  bool Shows(ServerProcess& s, const std::vector<long long>& want, Clock::duration limit) {
    auto c = Client(dir.path, s.port);
    return testsupport::WaitFor([&] { return Points(*c) == want; }, limit, milliseconds(10));
  }

  // Runs a command and waits for every server's list to become `want`; the slowest wait.
  Clock::duration Apply(const std::string& command, const std::vector<long long>& want) {
    // The clock starts once the command has exited, so its own run time is not counted. Servers
    // are polled in turn, and the result is the time until the last one matched. The 3 s limit is
    // longer than the second callers allow, so a slow change is still measured.
    auto [rc, out] = Command(command + " " + db_flags, dir.path);
    EXPECT_EQ(rc, 0) << command;
    auto start = Clock::now();
    for (auto* s : Servers()) EXPECT_TRUE(Shows(*s, want, seconds(3))) << command << "\n" << s->Log();
    return Clock::now() - start;
  }

  // The id that `scores` gives the score shown as `name`.
  std::string IdOf(const std::string& name) {
    auto [rc, out] = Command("scores --name " + name + " " + db_flags, dir.path);
    EXPECT_EQ(rc, 0);
    // The id is the text before the first tab; empty output gives an empty id.
    return out.substr(0, out.find('\t'));
  }

  // Members are destroyed in reverse order, so both server objects go before the PostgreSQL they
  // use.
  PostgresServer pg;
  ServerProcess first, second;
  std::string db_flags;
  std::string cheater_token;
};

TEST_P(ModerationTest, RemoveAndRestoreAScore) {
  std::string id = IdOf("FAKE");
  ASSERT_FALSE(id.empty());
  // The next one moves up: the list is rebuilt, not merged.
  auto took = Apply("remove-score " + id + " --reason 'a run of 90 hits in 9 s'", {500, 300, 100});
  EXPECT_LE(took, seconds(1)) << "a hidden score leaves every list within a second";
  std::printf("remove-score reached every instance in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  auto [rc, listed] = Command("scores " + db_flags, dir.path);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(listed.find(id + "\t900\t90\t"), std::string::npos) << "nothing is deleted: " << listed;
  EXPECT_NE(listed.find("\thidden\n"), std::string::npos) << listed;
  EXPECT_LE(Apply("restore-score " + id, {900, 500, 300, 100}), seconds(1));
  // A reason is needed to take something away; an unknown id changes nothing.
  EXPECT_EQ(Command("remove-score " + id + " " + db_flags, dir.path).first, 2);
  EXPECT_EQ(Command("remove-score 999999 --reason x " + db_flags, dir.path).first, 1);
}

TEST_P(ModerationTest, DisableAndEnableAnAccount) {
  // Both of the cheater's scores, 900 and 100, leave together.
  EXPECT_LE(Apply("disable-user cheater001 --reason 'cheats'", {500, 300}), seconds(1));
  auto c = Client(dir.path, first.port);
  // Had this run been accepted, its 200 points would appear in the list expected after
  // enable-user.
  EXPECT_EQ(PostScore(*c, cheater_token, RunOf(20, "AGAIN")), 401) << "its tokens ended";
  auto refused = c->Post("/api/v1/login", LoginBody("cheater001", kPassword), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_LE(Apply("enable-user cheater001", {900, 500, 300, 100}), seconds(1));
  EXPECT_FALSE(Login(*c, "cheater001", kPassword).empty());

  auto [rc, audit] = Command("audit " + db_flags, dir.path);
  EXPECT_EQ(rc, 0);
  // The reason ends the disable row; enable-user was given none, so its pattern stops at the tab
  // after the name.
  auto disable = audit.find("\tdisable-user\tcheater001\tcheats\n"), enable = audit.find("\tenable-user\tcheater001\t");
  EXPECT_NE(disable, std::string::npos) << audit;
  EXPECT_NE(enable, std::string::npos) << audit;
  // A missing enable row would be npos, the largest value, and pass here; the check above catches
  // that.
  EXPECT_LT(disable, enable) << "in the order they happened";
}

INSTANTIATE_TEST_SUITE_P(Engines, ModerationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace quelar::server::testing
