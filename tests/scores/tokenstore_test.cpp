// The kept sign-in token: the file only the player can read, and a real Secret Service
// (gnome-keyring) on a D-Bus session bus of the test's own, which the test starts and stops.
#include "scores/tokenstore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/e2e_support.h"
#include "support/online_support.h"

namespace quelar::scores {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Shell;

const TokenKey kKey{"https://scores.example.org/api/v1", "player0001"};
const std::string kToken = "Zm9vYmFyLXRva2VuLTEyMzQ1Njc4OTA.abcdef_-";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file under dir that holds the text.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && ReadFile(e.path()).find(text) != std::string::npos) {
      found.push_back(e.path());
    }
  }
  return found;
}

template <typename T>
std::optional<T> Await(Pending<T>& p, std::chrono::seconds limit) {
  std::optional<T> answer;
  testsupport::WaitFor([&] { return (answer = p.Take()).has_value(); }, limit, 10ms);
  return answer;
}

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("quelar-token");
    options.folder = dir + "/state/quelar";
    options.useSecretService = false;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
  TokenStoreOptions options;
};

TEST_F(TokenFile, KeepsTheTokenAloneInAFileOnlyThePlayerCanRead) {
  // A permissive umask must not leak into the file or its folder.
  mode_t old = umask(0);
  TokenAnswer saved = SaveTokenNow(kKey, kToken, options);
  umask(old);
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(saved.store, TokenStore::File);
  const std::string path = TokenFilePath(options);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(options.folder), 0700u);
  // The key and the token, and nothing else: no password, no temporary file beside it.
  EXPECT_EQ(ReadFile(path),
            "# Quelar's sign-in token for the score server, written by the game. Keep it private.\n"
            "server = https://scores.example.org/api/v1\naccount = player0001\ntoken = " +
                kToken + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(options.folder), fs::directory_iterator()), 1);

  EXPECT_EQ(LoadTokenNow(kKey, TokenStore::File, options).token, kToken);
  // Another server or account does not get it.
  for (const TokenKey& other : {TokenKey{kKey.server + "/", kKey.account}, TokenKey{kKey.server, "Player0001"}}) {
    TokenAnswer a = LoadTokenNow(other, TokenStore::File, options);
    EXPECT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.token, "") << other.server << " " << other.account;
  }
  // A new sign-in replaces it; a sign-out for another account leaves it; its own removes it.
  ASSERT_TRUE(SaveTokenNow(kKey, "second-token", options).ok());
  EXPECT_EQ(LoadTokenNow(kKey, TokenStore::File, options).token, "second-token");
  EXPECT_TRUE(ForgetTokenNow({kKey.server, "someone"}, TokenStore::File, options).ok());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(ForgetTokenNow(kKey, TokenStore::File, options).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(LoadTokenNow(kKey, TokenStore::File, options).token, "");
}

TEST_F(TokenFile, RefusesWhatCannotBeAToken) {
  struct Case {
    const char* why;
    TokenKey key;
    std::string token;
  };
  const Case cases[] = {
      {"empty", kKey, ""},
      {"a line break", kKey, "abc\ndef"},
      {"a space", kKey, "abc def"},
      {"not ASCII", kKey, "abc\xC3\xA9"},
      {"too long", kKey, std::string(kMaxTokenSize + 1, 'a')},
      {"a server of two lines", {"https://a\nserver = https://b", "p"}, "abc"},
      {"no account", {kKey.server, ""}, "abc"},
  };
  for (const Case& c : cases) {
    TokenAnswer a = SaveTokenNow(c.key, c.token, options);
    EXPECT_FALSE(a.ok()) << c.why;
    EXPECT_EQ(a.store, TokenStore::None) << c.why;
    EXPECT_FALSE(fs::exists(options.folder)) << c.why << ": nothing is written";
  }
  EXPECT_TRUE(SaveTokenNow(kKey, std::string(kMaxTokenSize, 'a'), options).ok());
}

TEST_F(TokenFile, DoesNotUseAFileOthersCouldReadOrThatIsNoTokenFile) {
  ASSERT_TRUE(SaveTokenNow(kKey, kToken, options).ok());
  const std::string path = TokenFilePath(options);
  const std::string good = ReadFile(path);
  struct Case {
    const char* why;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"readable by the group", [&] { chmod(path.c_str(), 0640); }},
      {"a link to the token file",
       [&] {
         fs::rename(path, dir + "/elsewhere");
         fs::create_symlink(dir + "/elsewhere", path);
       }},
      {"other text", [&] { std::ofstream(path) << "server = x\ntoken = y\nhello\n"; }},
      {"a token with a space",
       [&] {
         std::ofstream(path) << "server = " << kKey.server << "\naccount = " << kKey.account << "\ntoken = a b\n";
       }},
      {"a folder",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(path);
    {
      std::ofstream(path) << good;
      chmod(path.c_str(), 0600);
    }
    c.make();
    TokenAnswer a = LoadTokenNow(kKey, TokenStore::File, options);
    EXPECT_FALSE(a.ok()) << c.why;
    EXPECT_EQ(a.token, "") << c.why;
    EXPECT_NE(a.error.find(path), std::string::npos) << c.why << ": " << a.error;
  }
}

TEST(TokenFilePath, FollowsXdgStateHome) {
  struct Case {
    const char* state;  // nullptr: unset
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/tmp/st", "/home/p", "/tmp/st/quelar/token"},
      {nullptr, "/home/p", "/home/p/.local/state/quelar/token"},
      {"", "/home/p", "/home/p/.local/state/quelar/token"},
      {"relative/st", "/home/p", "/home/p/.local/state/quelar/token"},
  };
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const char* oldHome = std::getenv("HOME");
  std::string keepState = oldState ? oldState : "", keepHome = oldHome ? oldHome : "";
  for (const Case& c : cases) {
    if (c.state) {
      setenv("XDG_STATE_HOME", c.state, 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    setenv("HOME", c.home, 1);
    EXPECT_EQ(TokenFilePath(), c.want) << (c.state ? c.state : "(unset)");
  }
  oldState ? setenv("XDG_STATE_HOME", keepState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
  oldHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
}

TEST(TokenStoreName, NamesEachPlaceForTheSettingAndBack) {
  for (TokenStore s : {TokenStore::None, TokenStore::SecretService, TokenStore::File}) {
    EXPECT_EQ(ParseTokenStore(TokenStoreName(s)), s);
  }
  EXPECT_EQ(ParseTokenStore("keyring"), std::nullopt);
}

// A D-Bus session bus of the test's own in dir, on which nothing starts by itself: a service is
// there only when the test starts it. The code under test finds it through
// DBUS_SESSION_BUS_ADDRESS, which it keeps for the test's life.
class PrivateSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("quelar-secrets");
    ASSERT_FALSE(dir.empty());
    home = dir + "/home";
    for (const char* sub : {"/home", "/home/run", "/home/data", "/home/config"}) {
      fs::create_directories(dir + sub);
    }
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << dir
        << "/bus</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus = testsupport::Spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + dir + "/bus.conf"}, {},
                             dir + "/bus.log");
    ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(dir + "/bus"); }, 20s)) << ReadFile(dir + "/bus.log");
    address = "unix:path=" + dir + "/bus";
    keepAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    options.folder = home + "/state/quelar";
    options.timeout = 1s;
  }
  void TearDown() override {
    StopKeyring();
    if (bus > 0) {
      kill(bus, SIGTERM);
      testsupport::WaitForExit(bus, 10s);
    }
    keepAddress.empty() ? unsetenv("DBUS_SESSION_BUS_ADDRESS")
                        : setenv("DBUS_SESSION_BUS_ADDRESS", keepAddress.c_str(), 1);
    fs::remove_all(dir);
  }

  std::vector<std::string> SessionEnv() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + home,
            "XDG_RUNTIME_DIR=" + home + "/run",    "XDG_DATA_HOME=" + home + "/data",
            "XDG_CONFIG_HOME=" + home + "/config", "DISPLAY="};
  }
  std::string InSession(const std::string& cmd) const {
    std::string env;
    for (const auto& e : SessionEnv()) env += "'" + e + "' ";
    return Shell("env " + env + "timeout 20 " + cmd + " 2>>" + dir + "/tools.log");
  }

  // gnome-keyring's Secret Service, with a login keyring made and unlocked under a password of
  // its own (so that its file on disk is encrypted), once its default collection answers.
  void StartKeyring() {
    // The password comes from a file, so that the shell becomes the daemon (the pid to stop).
    std::ofstream(dir + "/keyring-password") << "keyring-password";
    keyring = testsupport::Spawn(
        {"/bin/sh", "-c",
         "exec gnome-keyring-daemon --foreground --unlock --components=secrets <'" + dir + "/keyring-password'"},
        SessionEnv(), dir + "/keyring.log");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
          return InSession(
                     "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                     "/org/freedesktop/secrets/aliases/default "
                     "org.freedesktop.DBus.Properties.Get "
                     "string:org.freedesktop.Secret.Collection string:Locked")
                     .find("boolean false") != std::string::npos;
        },
        30s, 100ms))
        << ReadFile(dir + "/keyring.log") << ReadFile(dir + "/tools.log");
  }
  void StopKeyring() {
    if (keyring <= 0) return;
    kill(keyring, SIGCONT);
    kill(keyring, SIGTERM);
    testsupport::WaitForExit(keyring, 10s);
    keyring = -1;
  }
  // What the keyring holds for the key, asked by another program.
  std::string InKeyring(const TokenKey& key) const {
    return InSession("secret-tool lookup server '" + key.server + "' account '" + key.account + "'");
  }

  std::string dir, home, address, keepAddress;
  pid_t bus = -1, keyring = -1;
  TokenStoreOptions options;
};

TEST_F(PrivateSession, ARunningSecretServiceTakesTheTokenAndNothingElseHoldsIt) {
  StartKeyring();
  // A token kept in the file before the keyring was there goes when the keyring takes it.
  TokenStoreOptions fileOnly = options;
  fileOnly.useSecretService = false;
  ASSERT_EQ(SaveTokenNow(kKey, "older-token", fileOnly).store, TokenStore::File);

  Pending<TokenAnswer> save = SaveToken(kKey, kToken, options);
  auto saved = Await(save, 30s);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->ok()) << saved->error;
  EXPECT_EQ(saved->store, TokenStore::SecretService);
  EXPECT_EQ(InKeyring(kKey), kToken);
  EXPECT_FALSE(fs::exists(TokenFilePath(options)));
  // Not in any file of the player's, the keyring's own included (encrypted under its password).
  EXPECT_EQ(FilesHolding(dir, kToken), std::vector<std::string>{});

  Pending<TokenAnswer> load = LoadToken(kKey, TokenStore::SecretService, options);
  auto loaded = Await(load, 30s);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->ok()) << loaded->error;
  EXPECT_EQ(loaded->token, kToken);
  EXPECT_EQ(LoadTokenNow({kKey.server, "other"}, TokenStore::SecretService, options).token, "");

  TokenAnswer forgotten = ForgetTokenNow(kKey, TokenStore::SecretService, options);
  EXPECT_TRUE(forgotten.ok()) << forgotten.error;
  EXPECT_EQ(InKeyring(kKey), "");
  TokenAnswer gone = LoadTokenNow(kKey, TokenStore::SecretService, options);
  EXPECT_TRUE(gone.ok()) << gone.error;
  EXPECT_EQ(gone.token, "");
}

TEST_F(PrivateSession, WithoutASecretServiceTheTokenGoesToTheFile) {
  // No bus at all; then a bus on which nobody owns the Secret Service's name. (In this order: a
  // process keeps the first session bus it reaches.)
  for (const std::string& bus : {"unix:path=" + dir + "/no-bus-here", address}) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    fs::remove_all(options.folder);
    TokenAnswer a = SaveTokenNow(kKey, kToken, options);
    ASSERT_TRUE(a.ok()) << bus << ": " << a.error;
    EXPECT_EQ(a.store, TokenStore::File) << bus;
    EXPECT_EQ(ModeOf(TokenFilePath(options)), 0600u);
    EXPECT_EQ(LoadTokenNow(kKey, TokenStore::File, options).token, kToken);
    // Asked where the setting says, a store that is not there is an error, not an empty answer
    // that would look like a sign-out.
    TokenAnswer asked = LoadTokenNow(kKey, TokenStore::SecretService, options);
    EXPECT_FALSE(asked.ok()) << bus;
    EXPECT_EQ(asked.token, "");
  }
}

TEST_F(PrivateSession, AStoreThatDoesNotAnswerIsGivenUpAfterTheTimeOut) {
  StartKeyring();
  ASSERT_EQ(SaveTokenNow(kKey, kToken, options).store, TokenStore::SecretService);
  // The keyring holds its name on the bus but answers nothing, like one waiting on a prompt.
  kill(keyring, SIGSTOP);

  auto started = std::chrono::steady_clock::now();
  Pending<TokenAnswer> load = LoadToken(kKey, TokenStore::SecretService, options);
  EXPECT_FALSE(load.Take().has_value()) << "the game is not kept waiting";
  auto loaded = Await(load, 30s);
  ASSERT_TRUE(loaded.has_value()) << "no answer at all";
  EXPECT_FALSE(loaded->ok());
  EXPECT_EQ(loaded->error, "the secret store did not answer within 1 s");
  EXPECT_EQ(loaded->token, "");

  Pending<TokenAnswer> save = SaveToken(kKey, "new-token", options);
  auto saved = Await(save, 30s);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->ok()) << saved->error;
  EXPECT_EQ(saved->store, TokenStore::File);
  EXPECT_EQ(LoadTokenNow(kKey, TokenStore::File, options).token, "new-token");
  // Two calls of a 1 s time-out each; far less than the bus's own 25 s time-out of a call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // Once it answers again, the keyring still holds what it held.
  kill(keyring, SIGCONT);
  EXPECT_EQ(InKeyring(kKey), kToken);
}

}  // namespace
}  // namespace quelar::scores
