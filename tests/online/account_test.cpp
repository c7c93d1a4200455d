// Joining a server from the game: an account made on the ONLINE screen sends scores, and is still
// signed in after a restart with nothing typed again; a token the server stopped taking leads the
// score screen to the sign-in, and the score is sent after it. Played on the driver against the
// real server; the token goes to the file (no Secret Service answers in these tests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <tuple>

#include "platform/keyboard.h"
#include "scene/account.h"
#include "scene/onlinescene.h"
#include "scene/resources.h"
#include "scene/scenemanager.h"
#include "scores/scoreboard.h"
#include "scores/tokenstore.h"
#include "settings/settings.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"
#include "support/online_support.h"
#include "support/wait_for.h"

namespace quelar {
namespace {

namespace fs = std::filesystem;
namespace kb = platform::scripted_keyboard;
using platform::Key;
using testsupport::ReadFile;
using testsupport::SceneKind;

constexpr const char* kName = "vega.m";
constexpr const char* kPassword = "a long Mmm password 1";

class Joining : public testsupport::InProcessGame {
 protected:
  void SetUp() override {
    InProcessGame::SetUp();
    dir = testsupport::MakeTempDir("quelar-join");
    ASSERT_FALSE(dir.empty());
    // The token file goes under this test's folder, and no desktop keyring is asked.
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    path = dir + "/config/quelar/settings";
  }
  void TearDown() override {
    unsetenv("QUELAR_SCORE_URL");
    scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20));
    if (game) game->FinishSavingSettings();
    InProcessGame::TearDown();
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir);
  }

  // A new run of the game from what the last one kept: the settings file and the token store.
  // The score service forgets its sign-in as a new process would; the servers of the tests get
  // the patient time-outs.
  void Restart() {
    if (game) game->FinishSavingSettings();
    scores::ScoreServerSettings patient = testsupport::PatientSettings("", "");
    patient.username.clear();
    patient.password.clear();
    // The old driver goes first: it takes its virtual clock with it.
    driver.reset();
    game.reset();
    StartGame(patient);
    settings::Settings s = settings::Load(path).value;
    s.Fullscreen = platform::IsFullscreen();
    game->RememberSettings(path, s);
    ASSERT_FALSE(driver->Tick());
  }

  void TypeLine(const std::u32string& text) {
    kb::Type(text);
    ASSERT_FALSE(driver->Tick());
    ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  }
  // Ticks until the sign-in's token is kept and the settings say where.
  bool TokenKept() {
    return TickUntil([&] { return game->SceneManager()->Settings().TokenStore != "none"; });
  }
  // Ticks until the condition holds, for answers of the secret-store thread, which the score
  // thread's idle does not wait for.
  template <typename F>
  bool TickUntil(F&& done) {
    return testsupport::WaitFor(
        [&] {
          EXPECT_FALSE(driver->Tick());
          return done();
        },
        std::chrono::seconds(30));
  }
  // From the title to the score screen, then the name and Enter.
  // `longer` ticks more of play: online a score must beat the last one listed.
  void PlayAndSend(const std::u32string& name, int longer = 0) {
    kb::Tap(Key::Space);
    ASSERT_FALSE(driver->Tick());
    TickThroughFade();
    ASSERT_FALSE(driver->Tick(longer));
    ASSERT_NO_FATAL_FAILURE(FinishTheGame());
    TickWithAnswers(3);
    kb::Type(name);
    ASSERT_FALSE(driver->Tick());
    ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  }
  bool BackOnTheTitle() {
    for (int i = 0; i < 10 && game->SceneManager()->TransitionCount() == 0; i++) TickWithAnswers();
    return SceneKind(game->SceneManager()->Next()) == "TitleScene";
  }
  std::vector<scores::score> ServerList() {
    auto list = scores::FetchList(Scores().Settings());
    EXPECT_TRUE(list.outcome.ok());
    return list.list.value_or(std::vector<scores::score>{});
  }
  // The player's choice of server, as the ONLINE screen's SERVER and CA FILE rows keep it.
  void ChooseServer(const testsupport::RealScoreServer& server) {
    settings::Settings s;
    s.ScoreServer = server.BaseURL();
    s.ScoreCA = server.PKI().caCert;
    ASSERT_FALSE(settings::Save(path, s));
  }

  // An account made on the server, as a sign-in of `daysAgo` days ago left it: the settings name
  // it and the token file holds its token.
  std::string SignedInBefore(const testsupport::RealScoreServer& server, const std::string& name, int daysAgo) {
    auto s = testsupport::PatientSettings(server.BaseURL(), server.PKI().caCert, kPassword);
    s.username = name;
    auto made = scores::CreateAccount(s, "");
    EXPECT_TRUE(made.outcome.ok()) << server.Log();
    settings::Settings kept;
    kept.ScoreServer = server.BaseURL();
    kept.ScoreCA = server.PKI().caCert;
    kept.ScoreAccount = name;
    kept.TokenStore = "file";
    kept.TokenDate = scene::DayText(scene::Today() - daysAgo);
    EXPECT_FALSE(settings::Save(path, kept));
    scores::TokenStoreOptions fileOnly;
    fileOnly.useSecretService = false;
    EXPECT_TRUE(scores::SaveTokenNow({server.BaseURL(), name}, made.token, fileOnly).ok());
    return made.token;
  }
  // Nobody is signed in here: no token in use, no account or token place in the settings.
  void ExpectSignedOutHere() {
    EXPECT_EQ(Scores().Token(), "");
    EXPECT_EQ(game->SceneManager()->Account().SignedInAs(), "");
    const settings::Settings& kept = game->SceneManager()->Settings();
    EXPECT_EQ(kept.ScoreAccount, "");
    EXPECT_EQ(kept.TokenStore, "none");
    EXPECT_EQ(kept.TokenDate, "");
  }
  // Whether the server logs `line` within a few seconds (it writes its log on a thread of its own).
  static bool Logged(const testsupport::RealScoreServer& server, const std::string& line) {
    return testsupport::WaitFor([&] { return server.Log().find(line) != std::string::npos; }, std::chrono::seconds(10));
  }
  // The test's account, made at the server the score service points at now.
  scores::LoginAnswer MakeAccountAtTheChosenServer() {
    auto s = Scores().Settings();
    s.username = kName;
    s.password = kPassword;
    return scores::CreateAccount(s, "");
  }
  // Whether the server still takes a token for a score (a refused name still means it does).
  bool ServerTakes(const std::string& token) {
    scores::score probe;
    probe.Name = "PROBE";
    probe.Version = scores::scoreVersion;
    return scores::Submit(Scores().Settings(), token, probe, scores::NewIdempotencyKey()).failure !=
           scores::ScoreFailure::TokenExpired;
  }

  // The screen's answer line (saved as a screenshot under `shot`) is `text` in `colour`.
  void ExpectLine(const std::string& shot, const std::string& text, std::array<int, 3> colour) {
    auto px = driver->DrawAndRead();
    testsupport::SaveScreenshot(px, shot);
    testsupport::ExpectTextBand(px, scene::CenteredX(text, scene::scoreFontSize), 595, static_cast<int>(text.size()),
                                scene::scoreFontSize, colour, text);
  }
  // From the title: O, then ONLINE (the sixth entry).
  void OpenOnlineScreen() {
    ASSERT_NO_FATAL_FAILURE(Go(Key::O, "OptionsScene"));
    for (int i = 0; i < 5; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
    ASSERT_NO_FATAL_FAILURE(Go(Key::Enter, "OnlineScene"));
  }
  // A code good for one account, as the operator makes it; empty when that failed.
  static std::string NewInvite(const testsupport::RealScoreServer& server) {
    const std::string file = server.PKI().dir + "/code";
    const std::string command = std::string(QUELAR_BIN_DIR) + "/quelar-scored invite --db " + server.PKI().dir +
                                "/scores.db --uses 1 >" + file + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    const std::string printed = ReadFile(file);
    return printed.substr(0, printed.find_first_of(" \n"));
  }

  std::string dir, path;
};

TEST_F(Joining, AnAccountMadeOnTheOnlineScreenSendsScoresAndIsRememberedAfterARestart) {
  testsupport::RealScoreServer server({"--registration", "open"});
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_FALSE(Scores().Online());
  ASSERT_NO_FATAL_FAILURE(OpenOnlineScreen());
  ASSERT_EQ(game->SceneManager()->Account().SignedInAs(), "");

  // SERVER and CA FILE typed and kept with Enter; then CREATE ACCOUNT.
  const std::string address = server.BaseURL(), caFile = server.PKI().caCert;
  const std::u32string url(address.begin(), address.end()), ca(caFile.begin(), caFile.end());
  ASSERT_NO_FATAL_FAILURE(TypeLine(url));
  ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(TypeLine(ca));
  EXPECT_EQ(game->SceneManager()->Settings().ScoreServer, server.BaseURL());
  EXPECT_EQ(game->SceneManager()->Settings().ScoreCA, server.PKI().caCert);
  EXPECT_EQ(Scores().Settings().url, server.BaseURL());
  for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  const bool muted = audio::IsMuted();
  // The M key types the letter into the name, not a mute.
  kb::Type(U"vega.");
  kb::Tap(Key::M);
  kb::Type(U"m");
  ASSERT_FALSE(driver->Tick(2));
  EXPECT_EQ(audio::IsMuted(), muted);
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  // A password too short is answered at once, without asking the server.
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"short"));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"short"));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  EXPECT_FALSE(game->SceneManager()->Account().Busy());
  ExpectLine("new-account-short-password", "The password needs at least 10 characters", {255, 90, 90});

  // The password from the clipboard, the second time typed.
  for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowUp));  // back to PASSWORD
  platform::SetClipboardText(kPassword);
  for (int i = 0; i < 5; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::Backspace));
  kb::Press(Key::Control);
  kb::Tap(Key::V);
  ASSERT_FALSE(driver->Tick(2));
  kb::Release(Key::Control);
  ASSERT_FALSE(driver->Tick());
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  for (int i = 0; i < 5; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::Backspace));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"a long Mmm password 1"));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));  // CREATE
  TickWithAnswers(2);
  EXPECT_EQ(game->SceneManager()->Account().SignedInAs(), kName) << server.Log();
  ASSERT_TRUE(TokenKept());
  testsupport::SaveScreenshot(driver->DrawAndRead(), "new-account-made");

  // Kept: the token in a file only the player reads; the password nowhere.
  const settings::Settings kept = game->SceneManager()->Settings();
  EXPECT_EQ(kept.TokenStore, "file");
  EXPECT_EQ(kept.ScoreAccount, kName);
  const std::string tokenFile = scores::TokenFilePath();
  struct stat st {};
  ASSERT_EQ(stat(tokenFile.c_str(), &st), 0) << tokenFile;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  game->FinishSavingSettings();
  for (const std::string& file : {tokenFile, path}) {
    EXPECT_EQ(ReadFile(file).find(kPassword), std::string::npos) << file;
  }
  EXPECT_NE(ReadFile(tokenFile).find(Scores().Token()), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "OptionsScene"));
  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "TitleScene"));
  ASSERT_NO_FATAL_FAILURE(PlayAndSend(U"VEGA"));
  EXPECT_TRUE(BackOnTheTitle()) << server.Log();

  // A new run: nothing typed, the kept token sends the next score.
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(TickUntil([&] { return !Scores().Token().empty(); }));
  const uint64_t first = points;
  ASSERT_NO_FATAL_FAILURE(PlayAndSend(U"VEGA AGAIN", 120));
  ASSERT_GT(points, first);
  EXPECT_TRUE(BackOnTheTitle()) << server.Log();
  std::vector<std::string> names;
  for (const auto& s : ServerList()) names.push_back(s.Name);
  EXPECT_EQ(names.size(), 2u) << server.Log();
  EXPECT_NE(std::find(names.begin(), names.end(), "VEGA AGAIN"), names.end());
}

// A score that cannot go for want of a sign-in waits: the score screen leads to the sign-in with
// the reason, and the score goes after it. Both ways there: a token the server ended (signed out
// elsewhere), and a server chosen without ever signing in.
TEST_F(Joining, WithoutAValidSignInTheScoreWaitsForTheSignInAndGoesAfterIt) {
  for (bool revoked : {true, false}) {
    SCOPED_TRACE(revoked ? "revoked token" : "never signed in");
    testsupport::RealScoreServer server({"--registration", "open"});
    std::string token;
    if (revoked) {
      // Signed in and the token kept; then signed out elsewhere.
      token = SignedInBefore(server, kName, 0);
      ASSERT_NO_FATAL_FAILURE(Restart());
      ASSERT_TRUE(TickUntil([&] { return !Scores().Token().empty(); }));
      ASSERT_TRUE(scores::SignOutToken(Scores().Settings(), token).ok());
    } else {
      ChooseServer(server);
      ASSERT_NO_FATAL_FAILURE(Restart());
      ASSERT_TRUE(MakeAccountAtTheChosenServer().outcome.ok()) << server.Log();
    }

    ASSERT_NO_FATAL_FAILURE(PlayAndSend(U"ORION"));
    TickWithAnswers(2);
    ASSERT_EQ(SceneKind(game->SceneManager()->Next()), "OnlineScene");
    TickThroughFade();
    ExpectLine(revoked ? "sign-in-after-revoked-token" : "sign-in-to-send",
               revoked ? "Your sign-in has ended: sign in again" : "Sign in to send your score", {255, 90, 90});
    EXPECT_TRUE(ServerList().empty());
    if (revoked) {
      // The ended token is forgotten here too, so that the next run does not try it again.
      ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
      EXPECT_EQ(game->SceneManager()->Settings().TokenStore, "none");
      EXPECT_EQ(ReadFile(scores::TokenFilePath()).find(token), std::string::npos);
    }
    if (!revoked) {
      // Left without signing in, the score screen holds the score; Enter leads back here.
      ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "ScoreScene"));
      TickWithAnswers(2);
      ASSERT_NO_FATAL_FAILURE(Go(Key::Enter, "OnlineScene"));
    }

    // A name signed in before is filled in; then the password and SIGN IN.
    if (!revoked) {
      ASSERT_NO_FATAL_FAILURE(TypeLine(U"vega.m"));
    }
    ASSERT_NO_FATAL_FAILURE(TypeLine(U"a long Mmm password 1"));
    ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
    TickWithAnswers(2);
    ASSERT_EQ(SceneKind(game->SceneManager()->Next()), "ScoreScene") << server.Log();
    TickThroughFade();
    EXPECT_TRUE(BackOnTheTitle()) << server.Log();
    auto list = ServerList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "ORION");
    EXPECT_EQ(list[0].Points, points);
    EXPECT_TRUE(TokenKept());
  }
}

}  // namespace
}  // namespace quelar

namespace quelar {
namespace {

// At the start the kept token is used as it is, unless it is older than a week: then it is
// exchanged for a new one, which is kept in its place, and the old one ends on the server.
TEST_F(Joining, AKeptTokenOlderThanAWeekIsRefreshedAtTheStart) {
  testsupport::RealScoreServer server({"--registration", "open"});
  for (auto [name, daysAgo, refreshed] :
       {std::tuple{"today", 0, false}, std::tuple{"last.week", 7, false}, std::tuple{"long.ago", 8, true}}) {
    SCOPED_TRACE(name);
    const std::string old = SignedInBefore(server, name, daysAgo);
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_TRUE(TickUntil([&] { return !Scores().Token().empty() && (!refreshed || Scores().Token() != old); }));
    // The new token's save was queued on the tick it arrived.
    ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
    const std::string now = Scores().Token();
    EXPECT_EQ(now != old, refreshed);
    EXPECT_EQ(game->SceneManager()->Settings().TokenDate, scene::DayText(scene::Today() - (refreshed ? 0 : daysAgo)));
    EXPECT_NE(ReadFile(scores::TokenFilePath()).find(now), std::string::npos);
    EXPECT_EQ(ServerTakes(old), !refreshed);
    EXPECT_TRUE(ServerTakes(now));
  }
}

// SIGN OUT ends the token on the server and forgets it here: the settings keep no account and
// the token file no token.
TEST_F(Joining, SignOutEndsTheTokenOnTheServerAndHere) {
  testsupport::RealScoreServer server({"--registration", "open"});
  const std::string token = SignedInBefore(server, kName, 0);
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(TickUntil([&] { return !Scores().Token().empty(); }));
  ASSERT_NO_FATAL_FAILURE(OpenOnlineScreen());
  // SERVER, CA FILE, SIGN IN, CREATE ACCOUNT, SIGN OUT.
  for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  TickWithAnswers(2);
  ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
  ExpectLine("signed-out", "Signed out", {255, 255, 255});
  EXPECT_EQ(game->SceneManager()->Account().SignedInAs(), "");
  const settings::Settings& s = game->SceneManager()->Settings();
  EXPECT_EQ(s.ScoreAccount, "");
  EXPECT_EQ(s.TokenStore, "none");
  EXPECT_EQ(s.ScoreServer, server.BaseURL()) << "signed out, the server stays chosen";
  EXPECT_EQ(ReadFile(scores::TokenFilePath()).find(token), std::string::npos);
  EXPECT_FALSE(ServerTakes(token));
}

// Every answer to a new account or a sign-in is one line of the game's own, from real servers in
// each registration mode.
TEST_F(Joining, EveryAnswerIsALineOfItsOwn) {
  testsupport::RealScoreServer open({"--registration", "open"}), closed, invite({"--registration", "invite"});
  const std::string code = NewInvite(invite);
  ASSERT_FALSE(code.empty());
  auto at = [](const testsupport::RealScoreServer& server, const char* name, const char* password) {
    auto s = testsupport::PatientSettings(server.BaseURL(), server.PKI().caCert, password);
    s.username = name;
    return s;
  };
  ASSERT_TRUE(scores::CreateAccount(at(open, "ace", kPassword), "").outcome.ok()) << open.Log();
  ASSERT_TRUE(scores::CreateAccount(at(invite, "first", kPassword), code).outcome.ok()) << invite.Log();
  auto unreachable = testsupport::PatientSettings("https://127.0.0.1:9/api/v1", "");
  unreachable.username = "ace";

  struct Case {
    const char* what;
    scores::LoginAnswer answer;
    const char* line;
  } cases[] = {
      {"name taken in another case", scores::CreateAccount(at(open, "ACE", kPassword), ""),
       "That name is taken, choose another :("},
      {"short password", scores::CreateAccount(at(open, "bob", "short"), ""),
       "The password needs at least 10 characters"},
      {"bad name", scores::CreateAccount(at(open, "b", kPassword), ""),
       "A name is 3 to 24 letters, digits, '.', '_' or '-'"},
      {"closed", scores::CreateAccount(at(closed, "bob", kPassword), ""), "This server takes no new accounts :("},
      {"invite asked for", scores::CreateAccount(at(invite, "bob", kPassword), ""),
       "This server asks for an invite code"},
      {"bad invite", scores::CreateAccount(at(invite, "bob", kPassword), "nope-nope-nope"),
       "That invite code is not valid :("},
      {"used-up invite", scores::CreateAccount(at(invite, "bob", kPassword), code), "That invite code is used up :("},
      {"wrong password", scores::Login(at(open, "ace", "not the password")), "Wrong name or password :("},
      {"unreachable", scores::CreateAccount(unreachable, ""), "Cannot reach the score server :("},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.answer.outcome.ok()) << c.what;
    EXPECT_EQ(scene::AccountAnswerText(c.answer.outcome), c.line) << c.what << ": " << c.answer.outcome.reason;
  }
}

// A server open by invitation: the screen shows the INVITE row when the server asks for a code,
// and the account is made with it.
TEST_F(Joining, TheInviteRowAppearsWhenTheServerAsksForACode) {
  testsupport::RealScoreServer server({"--registration", "invite"});
  const std::string code = NewInvite(server);
  ASSERT_FALSE(code.empty());
  ChooseServer(server);
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(OpenOnlineScreen());
  for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"lyra"));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"a long Mmm password 1"));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"a long Mmm password 1"));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));  // CREATE, without a code
  TickWithAnswers(2);
  ExpectLine("new-account-invite", "This server asks for an invite code", {255, 90, 90});
  // NAME, PASSWORD, AGAIN, INVITE: the fourth row's field now stands, chosen.
  const auto px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, 450, 290 + 3 * 50 + 4, 26, 36, {70, 0, 0}, "the INVITE field");
  EXPECT_EQ(game->SceneManager()->Account().SignedInAs(), "");
  ASSERT_NO_FATAL_FAILURE(TypeLine(std::u32string(code.begin(), code.end())));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));  // CREATE
  TickWithAnswers(2);
  EXPECT_EQ(game->SceneManager()->Account().SignedInAs(), "lyra") << server.Log();
  EXPECT_TRUE(TokenKept());
}

// A server that never answers: the screen keeps drawing while the sign-in is on its way, and
// Escape leaves at once.
TEST_F(Joining, EscapeLeavesWhileASignInIsOnItsWay) {
  testsupport::SilentServer silent;
  settings::Settings s;
  s.ScoreServer = silent.BaseURL();
  ASSERT_FALSE(settings::Save(path, s));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(OpenOnlineScreen());
  for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));  // SIGN IN: a page of the same screen
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"vega.m"));
  ASSERT_NO_FATAL_FAILURE(TypeLine(U"a long Mmm password 1"));
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  ASSERT_TRUE(testsupport::WaitFor([&] { return silent.Waiting() > 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(game->SceneManager()->Account().Busy());
  ExpectLine("signing-in", "Signing in...", {255, 255, 255});
  ASSERT_NO_FATAL_FAILURE(Press(Key::Escape));  // the sign-in page back to the ONLINE screen
  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "OptionsScene"));
  EXPECT_TRUE(game->SceneManager()->Account().Busy()) << "the request goes on, and its answer counts";
}

}  // namespace
}  // namespace quelar

namespace quelar {
namespace {

// A slow secret store (a keyring asking for its password): its thread does nothing else until the
// test lets it go (or ends).
std::promise<void> HoldTheSecretStore() {
  std::promise<void> release;
  scores::RunOnSecretStoreThread([held = release.get_future().share()] { held.wait(); });
  return release;
}

// Signed out while the store was still taking the new token: once it has, the token leaves it
// again, and the settings name no store.
TEST_F(Joining, ASignOutBeforeTheStoreTookTheTokenLeavesNoTokenHere) {
  testsupport::RealScoreServer server({"--registration", "open"});
  ChooseServer(server);
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(MakeAccountAtTheChosenServer().outcome.ok()) << server.Log();

  std::promise<void> release = HoldTheSecretStore();
  scene::Account& account = game->SceneManager()->Account();
  account.SignIn(kName, kPassword);
  ASSERT_TRUE(TickUntil([&] { return account.SignedInAs() == kName; })) << server.Log();
  const std::string token = Scores().Token();
  account.SignOut();
  ASSERT_TRUE(TickUntil([&] { return !account.Busy(); }));
  release.set_value();
  // The save lands, the next tick sees it and sends the token after it.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
    ASSERT_FALSE(driver->Tick());
  }
  ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
  EXPECT_EQ(ReadFile(scores::TokenFilePath()).find(token), std::string::npos);
  ExpectSignedOutHere();
  EXPECT_FALSE(ServerTakes(token));
}

// A sign-in that answers after the player chose another server: its token is the old server's,
// so it is never used with the new one, and it is ended where it came from.
TEST_F(Joining, ASignInAnsweredAfterAnotherServerWasChosenIsNotUsedThere) {
  testsupport::RealScoreServer first({"--registration", "open"}), second({"--registration", "open"});
  ChooseServer(first);
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(MakeAccountAtTheChosenServer().outcome.ok()) << first.Log();
  ASSERT_TRUE(scores::WaitForScoreThreadIdle(std::chrono::seconds(20)));

  // A slow server: the sign-in waits on the score thread while the player changes the server.
  std::promise<void> release;
  scores::RunOnScoreThread([held = release.get_future().share()] { held.wait(); });
  scene::Account& account = game->SceneManager()->Account();
  account.SignIn(kName, kPassword);
  account.ChangeServer(second.BaseURL(), second.PKI().caCert);
  release.set_value();
  ASSERT_TRUE(scores::WaitForScoreThreadIdle(std::chrono::seconds(20)));
  ASSERT_FALSE(driver->Tick());
  ASSERT_TRUE(scores::WaitForScoreThreadIdle(std::chrono::seconds(20)));
  ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
  ASSERT_FALSE(driver->Tick());

  EXPECT_EQ(Scores().Settings().url, second.BaseURL());
  ExpectSignedOutHere();
  EXPECT_TRUE(Logged(first, "DELETE /api/v1/token 204")) << first.Log();
}

// Signed out while a week-old token was being exchanged: the new token the exchange brings is not
// taken up, and ends on the server.
TEST_F(Joining, ARefreshAnsweredAfterASignOutIsNotTakenUp) {
  testsupport::RealScoreServer server({"--registration", "open"});
  SignedInBefore(server, kName, 8);
  std::promise<void> release;
  scores::RunOnScoreThread([held = release.get_future().share()] { held.wait(); });
  ASSERT_NO_FATAL_FAILURE(Restart());
  scene::Account& account = game->SceneManager()->Account();
  // The kept token is found and its exchange waits behind the held score thread.
  ASSERT_TRUE(TickUntil([&] { return !Scores().Token().empty(); }));
  ASSERT_TRUE(account.Settling());
  account.SignOut();
  release.set_value();
  ASSERT_TRUE(TickUntil([&] { return !account.Settling() && !account.Busy(); }));
  ASSERT_TRUE(scores::WaitForScoreThreadIdle(std::chrono::seconds(20)));
  ASSERT_TRUE(scores::WaitForSecretStoreThreadIdle(std::chrono::seconds(20)));
  ASSERT_FALSE(driver->Tick());

  ExpectSignedOutHere();
  // The old token ended with the exchange (so its sign-out finds it gone); the new one is ended.
  EXPECT_TRUE(Logged(server, "DELETE /api/v1/token 204")) << server.Log();
}

// Enter while the kept token is still being looked up: the score waits for it and goes, instead
// of asking for a sign-in the player has.
TEST_F(Joining, AScoreAskedForWhileTheKeptTokenLoadsWaitsForItAndGoes) {
  testsupport::RealScoreServer server({"--registration", "open"});
  SignedInBefore(server, kName, 0);
  std::promise<void> release = HoldTheSecretStore();
  ASSERT_NO_FATAL_FAILURE(Restart());
  scene::Account& account = game->SceneManager()->Account();
  ASSERT_TRUE(account.Settling());

  ASSERT_NO_FATAL_FAILURE(PlayAndSend(U"ORION"));
  TickWithAnswers(3);
  EXPECT_EQ(SceneKind(game->SceneManager()->Next()), "none") << "the score waits on its screen";
  kb::Type(U"X");
  ASSERT_FALSE(driver->Tick());

  release.set_value();
  ASSERT_TRUE(TickUntil([&] { return !account.Settling(); }));
  EXPECT_TRUE(BackOnTheTitle()) << server.Log();
  auto list = ServerList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "ORION") << "the name as it was asked for";
}

// The environment's account is shown signed in only once its login has succeeded.
TEST_F(Joining, TheEnvironmentsAccountShowsSignedInOnlyAfterItsLogin) {
  testsupport::RealScoreServer server({"--registration", "open"});
  auto s = testsupport::PatientSettings(server.BaseURL(), server.PKI().caCert, kPassword);
  s.username = kName;
  ASSERT_TRUE(scores::CreateAccount(s, "").outcome.ok()) << server.Log();
  StartGame();
  setenv("QUELAR_SCORE_URL", server.BaseURL().c_str(), 1);
  ASSERT_FALSE(driver->Tick());  // the scenes start on the first tick
  const scene::Account& account = game->SceneManager()->Account();
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "the right password" : "a wrong password");
    s.password = right ? kPassword : "not the password at all";
    game->UseScoreServer(s);
    EXPECT_EQ(account.SignedInAs(), "");
    TickWithAnswers(3);
    EXPECT_EQ(account.SignedInAs(), right ? kName : "") << server.Log();
  }
}

}  // namespace
}  // namespace quelar
