// Accounts players make and the tokens they keep, through the routes on the test's own thread
// (DirectServer, a cheap password hash), then once through the real binary over HTTPS.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "auth.h"
#include "direct_request.h"
#include "direct_server.h"
#include "server_fixture.h"
#include "storage/storage.h"

namespace quelar::server {
namespace {

using boost::asio::ip::make_address;

using testing::Read;
using testing::Reply;
using testing::Request;

// The three values go into the JSON as they are, without escaping, so a quote or a backslash in
// one would break the body. An empty invite leaves the key out altogether, which is how a case
// sends no code.
std::string AccountBody(const std::string& name, const std::string& password, const std::string& invite = "") {
  std::string out = "{\"Username\":\"" + name + "\",\"Password\":\"" + password + "\"";
  if (!invite.empty()) out += ",\"Invite\":\"" + invite + "\"";
  return out + "}";
}

// Runs quelar-scored with `args`; its exit status and what it printed on standard output.
std::pair<int, std::string> RunOut(const std::string& args) {
  std::string out;
  // A shell runs this line. Only the program's path is quoted here, so callers must quote paths
  // inside `args` themselves. Standard error is dropped to keep log lines out of the text that is
  // compared.
  FILE* p = ::popen((server::testing::Quote(server::testing::Bin()) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  // Each pass appends just the bytes read, so output longer than the 4096-byte buffer arrives
  // whole; a count of zero ends the loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = ::pclose(p);
  // A program ended by a signal has no exit status and gives -1, the same as a pipe that could not
  // be opened.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Microseconds since the epoch, the unit the invite times below are reckoned in.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A server with the account "pilot", an invite "good-code-1" for two accounts, and an invite
// "spent-code-1" for one account that someone already used.
class Accounts {
 public:
  explicit Accounts(RegistrationMode mode) {
    auto storage = storage::OpenSqliteStorage(":memory:");
    storage->PutUser("pilot", CheapHasher().hash("correct horse"), false);
    // 86,400 seconds of a million microseconds each: the invites run out a day from now, long
    // after a test has ended.
    const std::int64_t later = Now() + 86'400'000'000LL;
    // The order of these calls matters: invites are numbered as they are added, so goodcode1 is 1,
    // spentcode1 is 2 and revoked1 is 3, and the audit test expects those numbers. The codes are
    // stored in small letters without dashes.
    storage->AddInvite("goodcode1", 2, later, Now());
    storage->AddInvite("spentcode1", 1, later, Now());
    // Spends the only use of spentcode1 directly in storage, before there is a server, so it takes
    // nothing from the hourly budget of the addresses the tests use.
    storage->Register("early", "x", "spentcode1", Now());
    storage->AddInvite("revoked1", 5, later, Now());
    storage->RevokeInvite("revoked1", Now());
    ServerConfig config;
    config.registration = mode;
    config.register_per_hour = 3;
    // The server takes over the storage here; from now on a test reaches it through
    // server->storage(). Set up accounts and invites before this line.
    server = std::make_unique<DirectServer>(config, std::move(storage), CheapHasher());
  }

  // Requests that name no peer come from one and the same address and so share one registration
  // budget. Pass another peer where the limit of three must not interfere.
  Reply Send(const std::string& request, const std::string& peer = "192.0.2.7") {
    return Read(server->Answer(request, make_address(peer)));
  }
  Reply Register(const std::string& body, const std::string& peer = "192.0.2.7") {
    return Send(Request("POST", "/api/v1/account", body), peer);
  }
  // The run is signed NOVA whichever account the token belongs to, so the status tells only
  // whether the token is accepted.
  Reply Score(const std::string& token) {
    return Send(Request("POST", "/api/v1/score", server::testing::RunOf(3, "NOVA"), token));
  }

  std::unique_ptr<DirectServer> server;
};

TEST(AccountRoute, AnswersEachCaseInEachRegistrationMode) {
  using M = RegistrationMode;
  struct Case {
    const char* what;
    M mode;
    std::string body;
    int status;
    const char* says;  // in the answer's body
  };
  // Seventeen characters, well over the least of ten, so a refusal in a case that uses it has
  // another cause.
  const std::string good = "a long enough one";
  // The refused lengths sit right at the bounds: nine digits against a least of ten, two letters
  // against three, 25 letters against 24. In closed mode even a code that would work is refused,
  // and GOOD-CODE-1 must match the stored goodcode1 despite its capitals and dashes.
  const std::vector<Case> cases = {
      {"made", M::kOpen, AccountBody("Nova_7", good), 201, ""},
      {"an invite is not needed when open", M::kOpen, AccountBody("Nova.8", good, "nonsense"), 201, ""},
      {"name taken in another case", M::kOpen, AccountBody("PILOT", good), 409, "taken"},
      {"short password", M::kOpen, AccountBody("Nova_7", "123456789"), 400, "at least 10"},
      {"ten characters of UTF-8 are enough", M::kOpen,
       AccountBody("Nova_9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), 201, ""},
      {"short name", M::kOpen, AccountBody("No", good), 400, "3 to 24"},
      {"long name", M::kOpen, AccountBody(std::string(25, 'n'), good), 400, "3 to 24"},
      {"name with a space", M::kOpen, AccountBody("No va", good), 400, "3 to 24"},
      {"another key", M::kOpen, "{\"Username\":\"Nova_7\",\"Password\":\"" + good + "\",\"Admin\":true}", 400,
       "expected"},
      {"closed", M::kClosed, AccountBody("Nova_7", good), 403, "closed"},
      {"closed, even with a code", M::kClosed, AccountBody("Nova_7", good, "goodcode1"), 403, "closed"},
      {"invite made", M::kInvite, AccountBody("Nova_7", good, "GOOD-CODE-1"), 201, ""},
      {"invite missing", M::kInvite, AccountBody("Nova_7", good), 403, "needed"},
      {"invite bad", M::kInvite, AccountBody("Nova_7", good, "goodcode2"), 403, "not valid"},
      {"invite of dashes alone", M::kInvite, AccountBody("Nova_7", good, "- -"), 403, "not valid"},
      {"invite revoked", M::kInvite, AccountBody("Nova_7", good, "revoked1"), 403, "not valid"},
      {"invite used up", M::kInvite, AccountBody("Nova_7", good, "spentcode1"), 403, "used up"},
      {"invite, name taken", M::kInvite, AccountBody("Pilot", good, "goodcode1"), 409, "taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a world of its own, so Nova_7 can be made again and again, no case uses up
    // another's invite, and the limit of three an hour is not reached.
    Accounts world(c.mode);
    Reply r = world.Register(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    if (c.status == 201) {
      // The answer is a token, as a login's is, and it is good for a score at once.
      EXPECT_TRUE(LooksLikeToken(r.body)) << r.body;
      EXPECT_EQ(world.Score(r.body).status, 201);
    } else {
      // Storage is asked directly, because the status alone would not show an account that was
      // written before the refusal.
      EXPECT_FALSE(world.server->storage().FindUser("Nova_7"));
    }
  }
}

// The invite goodcode1 has two uses: "first" takes one, the refused "FIRST" takes none, "second"
// takes the other, and "third" finds it used up.
TEST(AccountRoute, AnInviteIsSpentByItsUsesAndEachUseIsAnAuditRow) {
  Accounts world(RegistrationMode::kInvite);
  const std::string good = "a long enough one";
  EXPECT_EQ(world.Register(AccountBody("first", good, "goodcode1")).status, 201);
  // A name taken spends nothing.
  EXPECT_EQ(world.Register(AccountBody("FIRST", good, "goodcode1")).status, 409);
  // From here each request has a fresh address, so the hourly limit cannot answer 429 in place of
  // the invite's own result.
  EXPECT_EQ(world.Register(AccountBody("second", good, "goodcode1"), "192.0.2.8").status, 201);
  Reply third = world.Register(AccountBody("third", good, "goodcode1"), "192.0.2.9");
  EXPECT_EQ(third.status, 403);
  EXPECT_NE(third.body.find("used up"), std::string::npos);
  std::vector<std::string> rows;
  for (const auto& e : world.server->storage().AuditAfter(0, 100))
    rows.push_back(e.action + " " + e.target + " " + e.reason);
  // The first five rows come from the setup in Accounts, the last two from the requests above.
  // Neither the 409 nor the 403 leaves a row, nor does the account put in directly. The revoke row
  // ends in a space because its reason is empty.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"invite invite 1 uses 2", "invite invite 2 uses 1", "register early invite 2",
                                      "invite invite 3 uses 5", "revoke-invite invite 3 ", "register first invite 1",
                                      "register second invite 1"}));
}

// Three an hour per network in the world above: an IPv4 address, or an IPv6 /56, whose other
// /64s are the same household; another /56 is someone else.
TEST(AccountRoute, RegistrationsAreCountedPerNetwork) {
  Accounts world(RegistrationMode::kOpen);
  const std::string good = "a long enough one";
  // Refusals that cost nothing are not counted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(world.Register(AccountBody("x", good), "2001:db8:0:100::1").status, 400);
  // A /56 fixes the first 56 bits, so the fourth group may run from 0x100 to 0x1ff. The addresses
  // in 100, 1ff and 1ab therefore spend one budget together, and the fourth request is refused.
  EXPECT_EQ(world.Register(AccountBody("six01", good), "2001:db8:0:100::1").status, 201);
  EXPECT_EQ(world.Register(AccountBody("six02", good), "2001:db8:0:1ff::2").status, 201);
  EXPECT_EQ(world.Register(AccountBody("six03", good), "2001:db8:0:1ab::3").status, 201);
  Reply past = world.Register(AccountBody("six04", good), "2001:db8:0:100::4");
  EXPECT_EQ(past.status, 429);
  // The raw answer is searched here, since the header is wanted and not the status or the body.
  // The address lies in the same spent /56, so this request is refused too.
  EXPECT_NE(
      world.server
          ->Answer(Request("POST", "/api/v1/account", AccountBody("six05", good)), make_address("2001:db8:0:1ab::5"))
          .find("Retry-After: "),
      std::string::npos);
  // 0x200 is the first group past that /56 and starts with a full budget.
  EXPECT_EQ(world.Register(AccountBody("six06", good), "2001:db8:0:200::1").status, 201);
  // four00, four01 and four02 use up the three places of this one IPv4 address. The neighbouring
  // address below has its own count, so IPv4 is not grouped into wider networks.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(world.Register(AccountBody("four0" + std::to_string(i), good), "198.51.100.1").status, 201);
  EXPECT_EQ(world.Register(AccountBody("four09", good), "198.51.100.1").status, 429);
  EXPECT_EQ(world.Register(AccountBody("four10", good), "198.51.100.2").status, 201);
}

TEST(TokenRoutes, ARefreshEndsTheOldTokenAndSignOutEndsTheOneItCarries) {
  Accounts world(RegistrationMode::kOpen);
  const std::string first = world.Register(AccountBody("Nova_7", "a long enough one")).body;
  ASSERT_TRUE(LooksLikeToken(first));
  Reply refreshed = world.Send(Request("POST", "/api/v1/token/refresh", "", first));
  ASSERT_EQ(refreshed.status, 200);
  const std::string second = refreshed.body;
  EXPECT_TRUE(LooksLikeToken(second));
  EXPECT_NE(second, first);
  // The old token must fail for a score and for another refresh alike; otherwise someone holding
  // it could go on drawing new ones.
  EXPECT_EQ(world.Score(first).status, 401);
  EXPECT_EQ(world.Send(Request("POST", "/api/v1/token/refresh", "", first)).status, 401);
  EXPECT_EQ(world.Score(second).status, 201);
  // Sign-out, sent as the game sends it: a DELETE without a body or a length.
  EXPECT_EQ(world.Send(Request("DELETE", "/api/v1/token", "", second)).status, 204);
  EXPECT_EQ(world.Score(second).status, 401);
  // Signing out again with a token that has already ended still gives 204, so a client may repeat
  // the request when it missed the answer. Carrying no token at all is a 401.
  EXPECT_EQ(world.Send(Request("DELETE", "/api/v1/token", "", second)).status, 204);
  EXPECT_EQ(world.Send(Request("DELETE", "/api/v1/token", "")).status, 401);
  EXPECT_EQ(world.Send(Request("POST", "/api/v1/token/refresh", "", "not-a-token")).status, 401);
}

// Accounts whose names differ in case only, from before names were compared so, keep working,
// and the login budget of wrong passwords counts them as one name.
TEST(LoginRoute, NamesDifferingInCaseAreOneNameToTheLoginBudget) {
  auto storage = storage::OpenSqliteStorage(":memory:");
  storage->PutUser("pilot", CheapHasher().hash("correct horse"), false);
  ServerConfig config;
  config.login_name_per_minute = 3;
  DirectServer server(config, std::move(storage), CheapHasher());
  // The peer is a parameter so that each wrong password can come from a different address; what
  // runs out is then the budget of the name, not that of one network.
  auto login = [&](const std::string& name, const std::string& password, const std::string& peer) {
    std::string body = "{\"Username\":\"" + name + "\",\"Password\":\"" + password + "\"}";
    return Read(server.Answer(Request("POST", "/api/v1/login", body), make_address(peer))).status;
  };
  EXPECT_EQ(login("PILOT", "correct horse", "192.0.2.1"), 200);
  // Three wrong passwords in three spellings spend the budget of three only if the spellings count
  // as one name. Counted apart, each would have used one, and the right password below would not
  // get 429.
  EXPECT_EQ(login("Pilot", "wrong", "192.0.2.2"), 401);
  EXPECT_EQ(login("pILOT", "wrong", "192.0.2.3"), 401);
  EXPECT_EQ(login("piloT", "wrong", "192.0.2.4"), 401);
  // The name's budget is spent, in whatever case it is asked for, for a stranger's network.
  EXPECT_EQ(login("PiLoT", "correct horse", "192.0.2.5"), 429);
  // The network it signed in from is still let through.
  EXPECT_EQ(login("pilot", "correct horse", "192.0.2.1"), 200);
}

using server::testing::Client;
using server::testing::PostScore;
using server::testing::RunOf;
using server::testing::ServerDirTest;
using server::testing::ServerProcess;

class RegistrationOverHttps : public ServerDirTest {};

// The operator's invite, a player's account made with it, a score, a refresh and a sign-out, on
// the real server over HTTPS.
TEST_F(RegistrationOverHttps, AnInvitedPlayerJoinsPlaysRefreshesAndSignsOut) {
  // Made by the command-line tool before the server starts, so the invite reaches the server
  // through the database file alone.
  auto [status, code] = RunOut("invite --uses 1 --days 3 --db " + server::testing::Quote(db));
  ASSERT_EQ(status, 0) << code;
  while (!code.empty() && code.back() == '\n') code.pop_back();
  ASSERT_EQ(code.size(), 23u) << code;  // four groups of five and their dashes
  ServerProcess s;
  ASSERT_TRUE(s.Start(dir.path, db, {"--registration", "invite"})) << s.Log();
  auto c = Client(dir.path, s.port);
  auto made = c->Post("/api/v1/account", AccountBody("Nova_7", "a long enough one", code), "application/json");
  // The result is empty when the request itself failed, so it is checked before anything is read
  // through it.
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 201) << made->body;
  const std::string token = made->body;
  EXPECT_EQ(PostScore(*c, token, RunOf(4, "NOVA")), 201);
  // The invite was made for one use and Nova_7 took it, so a new name with the same code is
  // refused.
  auto again = c->Post("/api/v1/account", AccountBody("Nova_8", "a long enough one", code), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);

  auto refreshed = c->Post("/api/v1/token/refresh", httplib::Headers{{"Token", token}}, "", "text/plain");
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200);
  EXPECT_EQ(PostScore(*c, token, RunOf(5, "NOVA")), 401);
  // The same run that was just refused with the old token is accepted with the new one, so only
  // the token made the difference.
  EXPECT_EQ(PostScore(*c, refreshed->body, RunOf(5, "NOVA")), 201);
  auto out = c->Delete("/api/v1/token", httplib::Headers{{"Token", refreshed->body}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  EXPECT_EQ(PostScore(*c, refreshed->body, RunOf(6, "NOVA")), 401);

  // This invite is made while the server is running on the same database. No number of uses is
  // given, and the listing below shows that one is the default.
  auto [made2, second] = RunOut("invite --db " + server::testing::Quote(db));
  ASSERT_EQ(made2, 0);
  while (!second.empty() && second.back() == '\n') second.pop_back();
  // Revoked as the operator may type it: in capitals, without its dashes.
  std::string typed;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char ch : second)
    if (ch != '-') typed += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(RunOut("revoke-invite --db " + server::testing::Quote(db) + " " + typed).first, 0);
  // The running server must honour the revocation without a restart.
  auto revoked = c->Post("/api/v1/account", AccountBody("Nova_9", "a long enough one", second), "application/json");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 403);
  // Revoking a code a second time changes nothing and is reported by exit status 1, so a script
  // can tell the two apart.
  EXPECT_EQ(RunOut("revoke-invite --db " + server::testing::Quote(db) + " " + typed).first, 1);

  auto [listed, invites] = RunOut("invites --db " + server::testing::Quote(db));
  EXPECT_EQ(listed, 0);
  // The listing gives a code with its dashes, as it was first printed, then a tab and the uses
  // taken out of those allowed.
  EXPECT_NE(invites.find(code + "\t1/1 used"), std::string::npos) << invites;
  EXPECT_NE(invites.find("used up"), std::string::npos) << invites;
  EXPECT_NE(invites.find(second + "\t0/1 used"), std::string::npos) << invites;
  EXPECT_NE(invites.find("revoked"), std::string::npos) << invites;
  auto [audited, audit] = RunOut("audit --db " + server::testing::Quote(db));
  EXPECT_EQ(audited, 0);
  // The audit row names the invite by its number, 1 for the first in this database, and not by its
  // code.
  EXPECT_NE(audit.find("\tregister\tNova_7\tinvite 1"), std::string::npos) << audit;
}

}  // namespace
}  // namespace quelar::server
