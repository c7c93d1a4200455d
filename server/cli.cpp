#include "cli.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "auth.h"
#include "server.h"
#include "storage.h"
#include "validate.h"

namespace quelar::server {
namespace {

constexpr const char* kUsage = R"(usage:
  quelar-scored serve [options]
  quelar-scored add-user [--db PATH] [--replace] NAME   (the password is read from standard input)

serve options:
  --listen HOST:PORT        address to listen on (default 127.0.0.1:8443; [::1]:PORT for IPv6;
                            port 0 picks a free one)
  --db PATH                 SQLite database (default $XDG_DATA_HOME/quelar/scores.db)
  --cert FILE               PEM certificate chain (default $XDG_DATA_HOME/quelar/server-cert.pem)
  --key FILE                PEM private key (default $XDG_DATA_HOME/quelar/server-key.pem)
  --list-size N             scores in each top list (default 10)
  --login-limit N           logins per minute per client address (default 10)
  --submit-limit N          scores per minute per token (default 30)
  --threads N               connections served at once (default 32)
  --hash-workers N          password checks at once (default 2)
  --token-days N            days a login token stays valid (default 90)
  --help                    this text

$XDG_DATA_HOME defaults to ~/.local/share. The server logs one line per request on standard error.
)";

struct UsageError {
  std::string message;
};

std::string DataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/quelar";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw UsageError{"neither XDG_DATA_HOME nor HOME is set; give the paths explicitly"};
  return std::string(home) + "/.local/share/quelar";
}

int ParseInt(const std::string& flag, const std::string& text, int lo, int hi) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) {
    throw UsageError{flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + text + "'"};
  }
  return v;
}

void ParseListen(const std::string& text, ServerConfig* c) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw UsageError{"--listen needs HOST:PORT or [IPV6]:PORT, not '" + text + "'"};
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError{"--listen needs HOST:PORT, not '" + text + "'"};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) throw UsageError{"--listen needs a host"};
  c->host = host;
  c->port = ParseInt("--listen", port, 0, 65535);
}

// The whole-number options of `serve`: the setting each one sets and the range it accepts.
struct IntOption {
  const char* flag;
  int ServerConfig::*field;
  int lo, hi;
};
constexpr IntOption kIntOptions[] = {
    {"--list-size", &ServerConfig::list_size, 1, 1000},
    {"--login-limit", &ServerConfig::login_per_minute, 1, 1000000},
    {"--submit-limit", &ServerConfig::submit_per_minute, 1, 100000000},
    {"--threads", &ServerConfig::threads, 1, 1024},
    {"--hash-workers", &ServerConfig::hash_workers, 1, 64},
    {"--token-days", &ServerConfig::token_days, 30, 3650},
};

// Splits "--flag value" and "--flag=value" into a map; bare words are positional.
struct Args {
  std::map<std::string, std::string> flags;
  std::vector<std::string> words;
};

Args Split(int argc, char** argv, int first, const std::vector<std::string>& with_value,
           const std::vector<std::string>& switches) {
  Args a;
  auto known = [](const std::vector<std::string>& list, const std::string& f) {
    for (const auto& k : list)
      if (k == f) return true;
    return false;
  };
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      a.words.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (known(switches, name)) {
      if (has_value) throw UsageError{name + " takes no value"};
      a.flags[name] = "1";
    } else if (known(with_value, name)) {
      if (!has_value) {
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        value = argv[++i];
      }
      if (a.flags.count(name)) throw UsageError{name + " is given twice"};
      a.flags[name] = value;
    } else {
      throw UsageError{"unknown option " + name};
    }
  }
  return a;
}

// Creates the default data directory, private to the user, when a default path is in use.
void EnsureParent(const std::string& path) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (!ec) ::chmod(parent.c_str(), 0700);
  }
}

int Serve(int argc, char** argv) {
  std::vector<std::string> with_value = {"--listen", "--db", "--cert", "--key"};
  for (const auto& o : kIntOptions) with_value.push_back(o.flag);
  Args a = Split(argc, argv, 2, with_value, {"--help"});
  if (a.flags.count("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!a.words.empty()) throw UsageError{"serve takes no argument '" + a.words[0] + "'"};
  ServerConfig c;
  std::string db;
  bool default_db = !a.flags.count("--db");
  auto flag = [&](const char* name) { return a.flags.count(name) ? a.flags[name] : std::string(); };
  if (a.flags.count("--listen")) ParseListen(flag("--listen"), &c);
  db = default_db ? DataDir() + "/scores.db" : flag("--db");
  c.cert_path = a.flags.count("--cert") ? flag("--cert") : DataDir() + "/server-cert.pem";
  c.key_path = a.flags.count("--key") ? flag("--key") : DataDir() + "/server-key.pem";
  if (db.empty() || c.cert_path.empty() || c.key_path.empty()) throw UsageError{"a path may not be empty"};
  for (const auto& o : kIntOptions) {
    if (a.flags.count(o.flag)) c.*o.field = ParseInt(o.flag, flag(o.flag), o.lo, o.hi);
  }

  if (default_db) EnsureParent(db);
  std::unique_ptr<Storage> storage;
  try {
    storage = OpenSqliteStorage(db);
  } catch (const StorageError& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }

  // Signals are taken by one thread, which stops the server; every other thread blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string host = c.host;
  ScoreServer server(std::move(c), std::move(storage), stderr);
  std::string error;
  if (!server.Bind(&error)) {
    std::fprintf(stderr, "quelar-scored: %s\n", error.c_str());
    return 1;
  }
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::fprintf(stderr, "quelar-scored: listening on https://%s:%d/api/v1\n", shown.c_str(), server.port());
  std::fflush(stderr);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (sig != 0) server.Stop();
  });
  bool ok = server.Run();
  // Run may also end on its own (a failing socket); wake the waiter so that it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::fprintf(stderr, "quelar-scored: stopped\n");
  return ok ? 0 : 1;
}

// One line from standard input, without its line break; the terminal does not echo it.
bool ReadPassword(std::string* out) {
  bool tty = ::isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::fputs("password: ", stderr);
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *out)) || !out->empty();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return ok;
}

int AddUser(int argc, char** argv) {
  Args a = Split(argc, argv, 2, {"--db"}, {"--help", "--replace"});
  if (a.flags.count("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (a.words.size() != 1) throw UsageError{"add-user needs exactly one NAME"};
  const std::string name = a.words[0];
  if (!IsAcceptableUsername(name))
    throw UsageError{"NAME must be 1 to 64 ASCII letters, digits, '.', '_' or '-'"};
  bool default_db = !a.flags.count("--db");
  std::string db = default_db ? DataDir() + "/scores.db" : a.flags["--db"];
  if (db.empty()) throw UsageError{"--db may not be empty"};

  std::string password;
  if (!ReadPassword(&password) || password.empty()) {
    std::fputs("quelar-scored: no password on standard input\n", stderr);
    return 2;
  }
  if (password.size() > kMaxPasswordBytes) {
    std::fputs("quelar-scored: the password is longer than 1024 bytes\n", stderr);
    return 2;
  }
  if (!InitCrypto()) {
    std::fputs("quelar-scored: libsodium failed to start\n", stderr);
    return 1;
  }
  try {
    std::string hash = HashPassword(password);
    if (default_db) EnsureParent(db);
    auto storage = OpenSqliteStorage(db);
    if (!storage->PutUser(name, hash, a.flags.count("--replace") > 0)) {
      std::fprintf(stderr, "quelar-scored: user '%s' exists (use --replace to set a new password)\n", name.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "quelar-scored: user '%s' saved\n", name.c_str());
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  // The database holds password hashes: nobody else needs to read what this process creates.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (argc < 2) throw UsageError{"a command is needed"};
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (cmd == "serve") return Serve(argc, argv);
    if (cmd == "add-user") return AddUser(argc, argv);
    throw UsageError{"unknown command '" + cmd + "'"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quelar-scored: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  }
}

}  // namespace quelar::server
