/*
 * Runs quelar-scored from its command line. Main sets the process-wide umask and signals, then
 * Dispatch picks a command by argv[1]. A command first sorts its arguments with Split, throws
 * UsageError for what it cannot take and lets ReadDatabase settle where the data is; only then
 * does it open the storage and act. parse_only ends a command between those two halves, so new
 * code that reads input, opens or prints belongs below that test. The exit status is 0 for
 * success, 1 for a failure at work and 2 for a bad line or password.
 */
#include "cli.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include <sodium.h>

#include "auth.h"
#include "export_format.h"
#include "log.h"
#include "net_address.h"
#include "server.h"
#include "storage/pg_storage.h"
#include "storage/pg_uri.h"
#include "storage/score_record.h"
#include "storage/storage.h"
#include "top_list.h"
#include "validate.h"

namespace quelar::server {
namespace {

// Plain text that the parser does not read: an option also needs an entry in kIntOptions or in the
// list its command gives to Split, and a changed range or default has to be changed here by hand.
// Besides help, Main prints it after each usage error.
constexpr const char* kUsage = R"(usage:
  quelar-scored serve [options]
  quelar-scored add-user [--db DB] [--replace] NAME   (the password, 10 characters or more, is read
                                                      from standard input)
  quelar-scored export [--db DB] > scores.jsonl       (every score, one JSON object a line)
  quelar-scored import [--db DB] < scores.jsonl       (adds them, in one transaction)
  quelar-scored scores [--db DB] [--version V] [--name N] [--account A]
                                                      (scores with their ids, hidden ones marked)
  quelar-scored remove-score [--db DB] ID --reason TEXT     (hides a score from the lists)
  quelar-scored restore-score [--db DB] ID [--reason TEXT]
  quelar-scored disable-user [--db DB] NAME --reason TEXT   (ends its tokens, refuses its logins,
                                                      hides its scores)
  quelar-scored enable-user [--db DB] NAME [--reason TEXT]
  quelar-scored audit [--db DB]                       (every moderation action, registration and
                                                      invite: when, what, why)
  quelar-scored invite [--db DB] [--uses N] [--days D]
                                                      (prints a new invite code, good for N accounts
                                                      (default 1) within D days (default 7))
  quelar-scored invites [--db DB]                     (every invite: code, uses, expiry, state)
  quelar-scored revoke-invite [--db DB] CODE

DB is an SQLite file (default $XDG_DATA_HOME/quelar/scores.db) or a URI
postgresql://USER@HOST:PORT/DATABASE for a database several servers share. Its password never
goes on the command line: --db-password-file FILE, or libpq's PGPASSWORD, PGPASSFILE or
~/.pgpass. Every command takes --db-password-file with --db.

serve options:
  --listen HOST:PORT        address to listen on (default 127.0.0.1:8443; [::1]:PORT for IPv6;
                            port 0 picks a free one)
  --admin-listen HOST:PORT  the operator's plain-HTTP listener for /healthz and /metrics
                            (default off; give a loopback or private address)
  --db DB                   SQLite file or postgresql:// URI (see above)
  --db-password-file FILE   the PostgreSQL password, on the first line of FILE
  --db-connections N        PostgreSQL connections of the pool (default 6)
  --reread-seconds N        how often the lists are read again from the database, to catch
                            scores of other servers whose announcement was missed (default 10)
  --cert FILE               PEM certificate chain (default $XDG_DATA_HOME/quelar/server-cert.pem)
  --key FILE                PEM private key (default $XDG_DATA_HOME/quelar/server-key.pem)
  --version V               a game version that has a top list; repeat for several
                            (default alpha2); scores and lists of other versions are 404
  --list-size N             scores in each top list (default 10)
  --login-limit N           logins per minute per client address, IPv6 per /64 (default 10)
  --login-name-limit N      wrong passwords per minute per account name, and per name from one
                            client address (default 10); while a name's budget is spent, only
                            networks it signed in from before and callers with its token are
                            checked, everyone else gets 429
  --login-net-limit N       wrong passwords per minute per IPv6 /56 (default 30)
  --submit-limit N          scores per minute per account (default 30)
  --max-tokens N            live tokens per account; a new login drops the oldest (default 8)
  --registration MODE       who may make an account with POST /api/v1/account: closed (only
                            add-user, the default), invite (with a code from `invite`) or open
  --register-limit N        accounts asked for per hour per client address, IPv6 per /56
                            (default 10)
  --token-days N            days a login token stays valid without a refresh (default 90)
  --token-max-days N        days a sign-in lasts whatever its refreshes (default 365)
  --max-run S               seconds the longest run may last; longer scores are refused
                            (default 21600, six hours). It also bounds POST /api/v1/score's
                            body, which may carry a replay: 4 KiB plus 256 bytes per second
                            of run, in base64 (7.4 MB for six hours), read within 60 s
  --run-limit N             run tickets per minute per account (default 6)
  --require-replay          the lists show only scores whose replay was proven
  --proof-workers N         threads that play replays again (default 1)
  --proof-queue N           replays waiting for them (default 16); more wait unproven and are
                            taken up again at the next re-read
  --proof-account-cpu S     CPU seconds one account's proofs may take in an hour (default 600)
  --trusted-proxy CIDR      a reverse proxy whose X-Forwarded-For names the client; repeat
                            for several (default none)
  --threads N               threads that run the connections (default: one per core)
  --hash-workers N          password checks at once (default: half the cores, at least 1);
                            never more than the available memory holds (64 MiB each); at
                            most 2 wait or run per IPv4 address or IPv6 /56
  --storage-workers N       threads that store submissions (default 4)
  --max-connections N       open connections in all (default 10000)
  --max-connections-per-address N
                            open connections per client address, IPv6 per /64 (default 64)
  --max-header-bytes N      request line and headers (default 8192; more is 431)
  --max-body-bytes N        request body (default 4096; more is 413), except a score's, which
                            may carry a replay (see --max-run)
  --max-large-bodies N      requests at once with a body past --max-body-bytes (default 32;
                            more get 503)
  --request-timeout S       seconds for a whole request, first byte to last (default 10)
  --handshake-timeout S     seconds for the TLS handshake (default 5)
  --idle-timeout S          seconds an idle keep-alive connection stays open (default 5)
  --help                    this text

TLS 1.3 only. SIGHUP reads the certificate and key again; SIGTERM or SIGINT stops the server
after the requests in flight (at most 2 s). $XDG_DATA_HOME defaults to ~/.local/share. The
server logs one line per request on standard error.
)";

// Not derived from std::exception, so the handlers inside the commands cannot take it for a
// storage failure; it travels up to Main or CheckCommandLine, which turn it into status 2.
struct UsageError {
  std::string message;
};

// Set while CheckCommandLine reads a line: each command stops where its reading ends, before it
// opens, reads or prints anything.
thread_local bool parse_only = false;

// Only an absolute XDG_DATA_HOME counts; a relative one is passed over for HOME. With
// XDG_DATA_HOME=/srv/data the result is /srv/data/quelar. It throws when neither helps, so callers
// ask only when a path was not given.
std::string DataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/quelar";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw UsageError{"neither XDG_DATA_HOME nor HOME is set; give the paths explicitly"};
  return std::string(home) + "/.local/share/quelar";
}

// The whole text has to be the number: from_chars stops at the x of "12x", which leaves p short of
// the end, and it takes no leading space or plus sign. Empty text and values too large for an int
// come back as an error in ec. Both ends of the range are allowed.
int ParseInt(const std::string& flag, const std::string& text, int lo, int hi) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) {
    throw UsageError{flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + text + "'"};
  }
  return v;
}

// HOST:PORT or [IPV6]:PORT, for `flag`.
std::pair<std::string, int> ParseHostPort(const std::string& flag, const std::string& text) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw UsageError{flag + " needs HOST:PORT or [IPV6]:PORT, not '" + text + "'"};
    // For "[::1]:8443" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits, so whatever precedes it, colons included, is the host. A colon at 0
    // would leave no host and is refused.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError{flag + " needs HOST:PORT, not '" + text + "'"};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Reached by "[]:8443", as the branch without brackets has refused an empty host already. An
  // empty port is left to ParseInt, which refuses it.
  if (host.empty()) throw UsageError{flag + " needs a host"};
  return {host, ParseInt(flag, port, 0, 65535)};
}

std::chrono::milliseconds Seconds(int s) { return std::chrono::milliseconds(1000LL * s); }

// The whole-number options of `serve`: the range each accepts and where the value goes.
struct IntOption {
  const char* flag;
  int lo, hi;
  // A plain function pointer, so the lambdas of the table can capture nothing and write only to
  // the config they are handed.
  void (*set)(ServerConfig&, int);
};
// Serve goes through this table twice: once to tell Split which flags take a value, once to check
// and store the values that were given. One entry is therefore enough to add an option, and a flag
// left out keeps the default in ServerConfig. In --max-run the cast comes before the
// multiplication, since 30 days are 2,592,000 s, or about 2.6e15 ns, far past an int.
constexpr IntOption kIntOptions[] = {
    {"--list-size", 1, 1000, [](ServerConfig& c, int v) { c.list_size = v; }},
    {"--login-limit", 1, 1000000, [](ServerConfig& c, int v) { c.login_per_minute = v; }},
    {"--login-name-limit", 1, 1000000, [](ServerConfig& c, int v) { c.login_name_per_minute = v; }},
    {"--login-net-limit", 1, 1000000, [](ServerConfig& c, int v) { c.login_network_per_minute = v; }},
    {"--submit-limit", 1, 100000000, [](ServerConfig& c, int v) { c.submit_per_minute = v; }},
    {"--max-tokens", 1, 1000, [](ServerConfig& c, int v) { c.max_tokens = v; }},
    {"--token-days", 1, 3650, [](ServerConfig& c, int v) { c.token_days = v; }},
    {"--token-max-days", 1, 36500, [](ServerConfig& c, int v) { c.token_max_days = v; }},
    {"--register-limit", 1, 1000000, [](ServerConfig& c, int v) { c.register_per_hour = v; }},
    {"--threads", 1, 64, [](ServerConfig& c, int v) { c.front.threads = v; }},
    {"--hash-workers", 1, 64, [](ServerConfig& c, int v) { c.hash_workers = v; }},
    {"--storage-workers", 1, 64, [](ServerConfig& c, int v) { c.storage_workers = v; }},
    {"--max-connections", 1, 1000000, [](ServerConfig& c, int v) { c.front.max_connections = v; }},
    {"--max-connections-per-address", 1, 1000000,
     [](ServerConfig& c, int v) { c.front.max_connections_per_address = v; }},
    {"--max-header-bytes", 1024, 65536, [](ServerConfig& c, int v) { c.front.max_header_bytes = v; }},
    {"--max-body-bytes", 512, 65536, [](ServerConfig& c, int v) { c.front.max_body_bytes = v; }},
    {"--max-large-bodies", 1, 100000, [](ServerConfig& c, int v) { c.front.max_large_bodies = v; }},
    {"--request-timeout", 1, 300, [](ServerConfig& c, int v) { c.front.request_timeout = Seconds(v); }},
    {"--handshake-timeout", 1, 300, [](ServerConfig& c, int v) { c.front.handshake_timeout = Seconds(v); }},
    {"--idle-timeout", 1, 3600, [](ServerConfig& c, int v) { c.front.idle_timeout = Seconds(v); }},
    {"--reread-seconds", 0, 86400, [](ServerConfig& c, int v) { c.reread_seconds = v; }},
    {"--run-limit", 1, 1000000, [](ServerConfig& c, int v) { c.run_per_minute = v; }},
    {"--proof-workers", 1, 64, [](ServerConfig& c, int v) { c.proof_workers = v; }},
    {"--proof-queue", 1, 100000, [](ServerConfig& c, int v) { c.proof_queue = v; }},
    {"--proof-account-cpu", 1, 86400, [](ServerConfig& c, int v) { c.proof_account_cpu_seconds = v; }},
    {"--max-run", 1, 30 * 86400,
     [](ServerConfig& c, int v) { c.max_run_ns = static_cast<std::int64_t>(v) * 1'000'000'000; }},
};

// Splits "--flag value" and "--flag=value" into a map; bare words are positional. A flag may be
// given once, unless it is `repeatable`; the values of those are kept in order.
struct Args {
  // Switches are kept here too, with the value "1", so that count tells whether one was given.
  std::map<std::string, std::string> flags;
  std::map<std::string, std::vector<std::string>> lists;
  std::vector<std::string> words;
};

// Reading starts at `first`, which is 2 for the commands here: past the program and the command
// name. A name is looked up among the switches, then the repeatable flags, then the single ones,
// and one found nowhere is refused rather than taken as a word.
Args Split(int argc, char** argv, int first, const std::vector<std::string>& with_value,
           const std::vector<std::string>& switches, const std::vector<std::string>& repeatable = {}) {
  Args a;
  auto known = [](const std::vector<std::string>& list, const std::string& f) {
    for (const auto& k : list)
      if (k == f) return true;
    return false;
  };
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // Anything without two leading dashes is a word, "-5" included. A bare "--" is a word as well
    // and does not end the options.
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      a.words.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    // Cut at the first '=' only, so a value may hold more of them: "--db=a=b" gives the name
    // "--db" and the value "a=b". "--db=" has a value, the empty string, which the command then
    // has to judge.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (known(switches, name)) {
      // "--replace=no" is refused, as it would otherwise switch on what it seems to switch off.
      if (has_value) throw UsageError{name + " takes no value"};
      a.flags[name] = "1";
    } else if (known(repeatable, name)) {
      if (!has_value) {
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        value = argv[++i];
      }
      a.lists[name].push_back(value);
    } else if (known(with_value, name)) {
      if (!has_value) {
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        // The next argument is the value whatever it looks like, even if it starts with dashes;
        // stepping i here keeps the loop from reading it again as an option.
        value = argv[++i];
      }
      // Refused rather than letting the last one win, so a line never silently drops a value it
      // was given.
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
    // The mode is set even when the directory was there before, since create_directories reports
    // no error for that. This is why Open comes here only for the default path: a directory the
    // operator chose keeps its mode. A failure is not reported at this point.
    if (!ec) ::chmod(parent.c_str(), 0700);
  }
}

// The database a command works on: an SQLite file, or a PostgreSQL URI with its password kept
// out of argv.
struct Database {
  std::string db;
  // Tells Open that it may create the directory and narrow its mode.
  bool is_default = false;
  std::string password_file;
  int connections = 6;
};

// Added to the flags of each command that uses a database, so that ReadDatabase finds the same
// three everywhere.
const std::vector<std::string> kDbFlags = {"--db", "--db-password-file", "--db-connections"};

// Works on the arguments and the environment alone and opens nothing, so it may run while
// parse_only is set. Without --db it needs a data directory and throws if DataDir finds none.
Database ReadDatabase(Args& a) {
  Database d;
  d.is_default = !a.flags.count("--db");
  d.db = d.is_default ? DataDir() + "/scores.db" : a.flags["--db"];
  if (d.db.empty()) throw UsageError{"--db may not be empty"};
  if (a.flags.count("--db-password-file")) d.password_file = a.flags["--db-password-file"];
  if (a.flags.count("--db-connections"))
    d.connections = ParseInt("--db-connections", a.flags["--db-connections"], 1, 256);
  if (storage::IsPostgresUri(d.db)) {
    if (storage::UriHasPassword(d.db))
      throw UsageError{
          "the --db URI holds a password, which anyone can read on the command line; put it in "
          "--db-password-file or PGPASSWORD instead"};
  } else if (!d.password_file.empty() || a.flags.count("--db-connections")) {
    // Said aloud rather than ignored: whoever gives these with an SQLite file probably meant
    // another database.
    throw UsageError{"--db-password-file and --db-connections are for a postgresql:// database"};
  }
  return d;
}

// Where the database is, for a log line: never its password.
std::string Shown(const Database& d) { return storage::IsPostgresUri(d.db) ? storage::RedactUri(d.db) : d.db; }

// Turns the choice ReadDatabase made into a live storage. The password file is read here and not
// earlier, so that checking a command line touches no file; failures come as exceptions, which the
// callers turn into status 1.
std::unique_ptr<storage::Storage> Open(const Database& d) {
  if (!storage::IsPostgresUri(d.db)) {
    if (d.is_default) EnsureParent(d.db);
    return storage::OpenSqliteStorage(d.db);
  }
  storage::PostgresOptions o;
  o.uri = d.db;
  o.connections = d.connections;
  if (!d.password_file.empty()) {
    std::ifstream in(d.password_file);
    // Only the first line counts, and a completely empty file is an error. Without a password file
    // o.password stays as it was, which leaves the PostgreSQL side to its other sources.
    if (!in || !std::getline(in, o.password))
      throw storage::StorageError("cannot read the password file " + d.password_file);
    if (!o.password.empty() && o.password.back() == '\r') o.password.pop_back();
  }
  return storage::OpenPostgresStorage(o);
}

// Reads the options into a ServerConfig, then starts things in a fixed order: signals blocked,
// storage opened, server made, waiter thread started, address bound, Run. From the waiter on, each
// way out has to pass join_waiter, because destroying a std::thread that was not joined ends the
// process.
int Serve(int argc, char** argv) {
  std::vector<std::string> with_value = {"--listen", "--admin-listen", "--cert", "--key", "--registration"};
  with_value.insert(with_value.end(), kDbFlags.begin(), kDbFlags.end());
  for (const auto& o : kIntOptions) with_value.push_back(o.flag);
  Args a = Split(argc, argv, 2, with_value, {"--help", "--require-replay"}, {"--version", "--trusted-proxy"});
  // Comes before the checks on words and values, so help is given even if those are wrong; an
  // option unknown to Split is still refused first.
  if (a.flags.count("--help")) {
    if (!parse_only) std::fputs(kUsage, stdout);
    return 0;
  }
  if (!a.words.empty()) throw UsageError{"serve takes no argument '" + a.words[0] + "'"};
  ServerConfig c;
  c.require_replay = a.flags.count("--require-replay") > 0;
  // Looks before it reads, since operator[] on the map would add an empty entry and make a later
  // count see a flag nobody gave.
  auto flag = [&](const char* name) { return a.flags.count(name) ? a.flags[name] : std::string(); };
  if (a.flags.count("--listen")) std::tie(c.host, c.port) = ParseHostPort("--listen", flag("--listen"));
  if (a.flags.count("--registration")) {
    const std::string mode = flag("--registration");
    if (mode == "closed")
      c.registration = RegistrationMode::kClosed;
    else if (mode == "invite")
      c.registration = RegistrationMode::kInvite;
    else if (mode == "open")
      c.registration = RegistrationMode::kOpen;
    else
      throw UsageError{"--registration needs closed, invite or open, not '" + mode + "'"};
  }
  if (a.flags.count("--admin-listen")) {
    std::tie(c.admin_host, c.admin_port) = ParseHostPort("--admin-listen", flag("--admin-listen"));
    // Plain HTTP, so only where the operator says: an address, never a name that might resolve
    // to a public one.
    boost::system::error_code ec;
    // Only ec matters here and the parsed address is dropped. The listener parses the text again
    // when it binds; checking now makes a host name a usage error, found before anything starts.
    boost::asio::ip::make_address(c.admin_host, ec);
    if (ec) throw UsageError{"--admin-listen needs an IP address, not '" + c.admin_host + "'"};
  }
  Database db = ReadDatabase(a);
  // DataDir is called only for a path that was left out. With --db, --cert and --key all given,
  // the server starts without XDG_DATA_HOME or HOME.
  c.cert_path = a.flags.count("--cert") ? flag("--cert") : DataDir() + "/server-cert.pem";
  c.key_path = a.flags.count("--key") ? flag("--key") : DataDir() + "/server-key.pem";
  if (c.cert_path.empty() || c.key_path.empty()) throw UsageError{"a path may not be empty"};
  for (const auto& o : kIntOptions) {
    if (a.flags.count(o.flag)) o.set(c, ParseInt(o.flag, flag(o.flag), o.lo, o.hi));
  }
  if (a.lists.count("--version")) {
    // The versions named on the line replace the default instead of joining it: "--version beta"
    // alone leaves a list for beta and none for alpha2.
    c.versions.clear();
    for (const auto& v : a.lists["--version"]) {
      if (!IsAcceptableVersion(v))
        throw UsageError{"--version needs 1 to 32 letters, digits, '.', '_' or '-', not '" + v + "'"};
      c.versions.push_back(v);
    }
  }
  // With no such flag, operator[] makes an empty list and the loop does nothing.
  for (const auto& text : a.lists["--trusted-proxy"]) {
    auto cidr = ParseCidr(text);
    if (!cidr) throw UsageError{"--trusted-proxy needs an address or ADDRESS/PREFIX, not '" + text + "'"};
    c.trusted_proxies.push_back(*cidr);
  }
  if (parse_only) return 0;

  // Stop and reload signals are taken by one thread only, from before anything starts: one that
  // arrives while the server is still starting waits for it instead of being lost.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // A new thread inherits the signal mask of the one that makes it, so blocking here covers
  // threads started from now on. Moved below the start of any of them, this would leave a thread
  // in which SIGTERM or SIGHUP still has its default action, which ends the whole process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<storage::Storage> storage;
  try {
    // The waiter does not run yet, so a failure can simply return.
    storage = Open(db);
  } catch (const storage::StorageError& e) {
    std::fprintf(stderr, "quelar-scored: %s: %s\n", Printable(Shown(db)).c_str(), e.what());
    return 1;
  }

  // Copied out because the config is moved into the server below, while the log lines still need
  // both hosts.
  const std::string host = c.host;
  const std::string admin_host = c.admin_host;
  ScoreServer server(std::move(c), std::move(storage), stderr);
  // Turns signals into ordinary calls. As sigwait hands them over in a normal thread, the code
  // here may lock, allocate and log, which a signal handler may not. SIGHUP reloads and waits on;
  // either stop signal calls Stop and ends the thread.
  std::thread waiter([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        server.ReloadCertificate();
        continue;
      }
      server.Stop();
      return;
    }
  });
  // Run may also end on its own; then the waiter is woken so that it can be joined.
  auto join_waiter = [&] {
    // Sent to that one thread, where sigwait takes it like a signal from outside. The waiter then
    // calls Stop, so Stop has to cope with a server that failed to bind or has already finished
    // running.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  };
  std::string error;
  if (!server.Bind(&error)) {
    join_waiter();
    std::fprintf(stderr, "quelar-scored: %s\n", error.c_str());
    return 1;
  }
  // An IPv6 address needs brackets in a URL: "::1" is shown as "[::1]". The port is asked of the
  // server, since with port 0 the config does not know the one that was picked.
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  server.LogLine("quelar-scored: listening on https://" + shown + ":" + std::to_string(server.port()) + "/api/v1 (" +
                 std::to_string(server.threads()) + " threads, " + std::to_string(server.hash_workers()) +
                 " password checks at once), scores in " + Printable(Shown(db)));
  if (!admin_host.empty()) {
    std::string admin = admin_host.find(':') != std::string::npos ? "[" + admin_host + "]" : admin_host;
    server.LogLine("quelar-scored: admin on http://" + admin + ":" + std::to_string(server.admin_port()) +
                   " (/healthz, /metrics)");
  }
  // Holds this thread until the server ends, through the waiter's Stop or on its own; false
  // becomes status 1.
  bool ok = server.Run();
  join_waiter();
  // Through the log, which gives up on a stream that stays stuck, so that the process still ends.
  server.LogLine("quelar-scored: stopped");
  return ok ? 0 : 1;
}

// One line from standard input, without its line break; the terminal does not echo it.
bool ReadPassword(std::string* out) {
  bool tty = ::isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    // The prompt goes to standard error and only for a terminal, so a password piped in from a
    // script produces no stray text.
    std::fputs("password: ", stderr);
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    // Only the echo is switched off; erasing a character or the line still works while typing.
    // TCSAFLUSH also throws away what was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Input that ends without a line break still counts as a line. An empty line gives true as well,
  // which is why AddUser tests for an empty password besides.
  bool ok = static_cast<bool>(std::getline(std::cin, *out)) || !out->empty();
  if (tty) {
    // Has to run whether the read worked or not, or the operator's shell would be left without
    // echo.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return ok;
}

// Shorter passwords fall to an online guesser despite the login limits; the game's own settings
// hold a password of 51.
constexpr std::size_t kMinPasswordCharacters = 10;

// Characters as a person counts them: UTF-8 continuation bytes are part of the one before.
std::size_t CountCharacters(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes have the top bits 10. A two-byte letter such as C3 A9 counts once: C3 & C0
  // is C0 and adds 1, A9 & C0 is 80 and adds 0.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Checks the name and the password before the costly hash, and hashes before it opens the
// database, so a refused or failed attempt leaves the stored accounts alone.
int AddUser(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {"--help", "--replace"});
  if (a.flags.count("--help")) {
    if (!parse_only) std::fputs(kUsage, stdout);
    return 0;
  }
  if (a.words.size() != 1) throw UsageError{"add-user needs exactly one NAME"};
  const std::string name = a.words[0];
  if (!IsAcceptableUsername(name)) throw UsageError{"NAME must be 1 to 64 ASCII letters, digits, '.', '_' or '-'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;

  std::string password;
  if (!ReadPassword(&password) || password.empty()) {
    std::fputs("quelar-scored: no password on standard input\n", stderr);
    return 2;
  }
  // The lower bound is in characters and the upper one below in bytes: five two-byte letters are
  // 10 bytes but only 5 characters, and so too short.
  if (CountCharacters(password) < kMinPasswordCharacters) {
    std::fprintf(stderr, "quelar-scored: the password needs at least %zu characters\n", kMinPasswordCharacters);
    return 2;
  }
  // The server's login reader accepts no password above the same constant, so an account saved
  // with a longer one could not sign in.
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
    auto storage = Open(db);
    // False means that the name is taken and --replace was not given; the old password then stays.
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

// One score a line, in the order they were stored; the account goes by name, since ids are the
// database's own.
int Export(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {});
  if (!a.words.empty()) throw UsageError{"export takes no argument '" + a.words[0] + "'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  long count = 0;
  try {
    auto storage = Open(db);
    // Goes on from the last id seen instead of counting rows, so each page starts where the one
    // before ended. 2500 scores come as pages of 1000, 1000 and 500, then an empty page ends the
    // loop.
    for (std::int64_t after = 0;;) {
      auto page = storage->ScoresAfter(after, 1000);
      if (page.empty()) break;
      for (const auto& e : page) {
        const storage::StoredScore& s = e.score;
        std::string text = ExportLine(e) + "\n";
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
          throw storage::StorageError("cannot write");
        after = s.id;
        ++count;
      }
    }
    // fwrite may only have filled the buffer, so a full disk can show up as late as this. Without
    // the check a cut-off export would be reported as complete.
    if (std::fflush(stdout) != 0) throw storage::StorageError("cannot write the scores to standard output");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  // The count goes to standard error, as standard output is the export itself and import would
  // refuse a line that is not a score.
  std::fprintf(stderr, "quelar-scored: exported %ld scores from %s\n", count, Printable(Shown(db)).c_str());
  return 0;
}

// What export writes is a few hundred bytes a line; a longer line is not a score.

enum class LineRead { kLine, kEnd, kTooLong };

// One line without its break, read no further than `max` bytes into it.
LineRead ReadLine(std::streambuf& in, std::size_t max, std::string* line) {
  line->clear();
  for (;;) {
    int c = in.sbumpc();
    // A last line without a break is still returned as a line; the next call then finds nothing
    // and gives kEnd. An empty line in the middle is kLine with no text, so callers can tell the
    // two apart.
    if (c == std::char_traits<char>::eof()) return line->empty() ? LineRead::kEnd : LineRead::kLine;
    if (c == '\n') return LineRead::kLine;
    // Tested after the line break and before storing: with a max of 4, "abcd" and a break is a
    // line, while the e of "abcde" makes it too long. The buffer never grows past max, however
    // long the input runs.
    if (line->size() == max) return LineRead::kTooLong;
    line->push_back(static_cast<char>(c));
  }
}

// Reads what export wrote, checks every line before storing any, then stores all in one
// transaction: a bad file leaves the database as it was.
int Import(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {});
  if (!a.words.empty()) throw UsageError{"import takes no argument '" + a.words[0] + "'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  std::vector<storage::ExportedScore> scores;
  std::string text;
  for (long n = 1;; ++n) {
    // Ends the import with status 1. It takes n by reference, so the number is that of the line
    // just read, counting from 1.
    auto bad = [&](const std::string& why) {
      std::fprintf(stderr, "quelar-scored: line %ld: %s; nothing imported\n", n, why.c_str());
      return 1;
    };
    LineRead got = ReadLine(*std::cin.rdbuf(), kMaxImportLineBytes, &text);
    if (got == LineRead::kEnd) break;
    if (got == LineRead::kTooLong) return bad("longer than 4 KiB");
    // Blank lines are skipped but still counted, so a reported number matches what an editor
    // shows.
    if (text.empty()) continue;
    auto line = ParseImportLine(text);
    if (!line.value) return bad(line.error);
    scores.push_back(std::move(*line.value));
  }
  // The database is first opened here, after the last line has passed, so a bad file does not even
  // create one.
  try {
    auto storage = Open(db);
    storage->ImportScores(scores);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s; nothing imported\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "quelar-scored: imported %zu scores into %s\n", scores.size(), Printable(Shown(db)).c_str());
  return 0;
}

// ---- moderation: nothing is deleted, every action is an audit row, every running server rebuilds
// its lists within a second of it.

std::string FormatDate(std::int64_t us) { return FormatRfc3339(us); }

// Microseconds since 1970 from the wall clock, the unit the storage calls here take for audit
// times and invite expiry.
std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Scores(int argc, char** argv) {
  std::vector<std::string> with_value = {"--version", "--name", "--account"};
  with_value.insert(with_value.end(), kDbFlags.begin(), kDbFlags.end());
  Args a = Split(argc, argv, 2, with_value, {});
  if (!a.words.empty()) throw UsageError{"scores takes no argument '" + a.words[0] + "'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  // A flag that was not given becomes an empty field of the filter.
  storage::ScoreFilter f{a.flags["--version"], a.flags["--name"], a.flags["--account"]};
  try {
    auto storage = Open(db);
    constexpr int kPage = 100000;
    for (const auto& l : storage->ListScores(f, kPage)) {
      const auto& s = l.score;
      // Tab-separated for other tools: id, points, hit, time in nanoseconds, name, version, date,
      // account, and a ninth column only for hidden scores. Text that players chose passes through
      // Printable, so it cannot break a row.
      std::printf("%lld\t%lld\t%lld\t%lld\t%s\t%s\t%s\t%s%s\n", static_cast<long long>(s.id),
                  static_cast<long long>(s.points), static_cast<long long>(s.hit), static_cast<long long>(s.time_ns),
                  Printable(s.name).c_str(), Printable(s.version).c_str(), FormatDate(s.date_us).c_str(),
                  Printable(l.account).c_str(), l.hidden ? "\thidden" : "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  return 0;
}

// remove-score, restore-score, disable-user and enable-user: one target, a reason (required where
// something is taken away), one audit row.
int Moderate(int argc, char** argv, const std::string& command) {
  std::vector<std::string> with_value = {"--reason"};
  with_value.insert(with_value.end(), kDbFlags.begin(), kDbFlags.end());
  Args a = Split(argc, argv, 2, with_value, {});
  // These two flags carry the whole difference between the four commands: restore-score is
  // on_score without takes_away, disable-user the reverse. Dispatch sends no other command here,
  // and one that was neither would be treated as enable-user.
  const bool on_score = command == "remove-score" || command == "restore-score";
  const bool takes_away = command == "remove-score" || command == "disable-user";
  if (a.words.size() != 1) throw UsageError{command + " needs " + (on_score ? "one score id" : "one account name")};
  std::string reason = a.flags["--reason"];
  if (takes_away && reason.empty()) throw UsageError{command + " needs --reason TEXT, which the audit keeps"};
  // Measured in bytes, not characters, and applied to the optional reasons as well.
  if (reason.size() > 1000 || !IsValidUtf8(reason)) throw UsageError{"--reason needs at most 1000 bytes of UTF-8"};
  std::int64_t id = 0;
  if (on_score) {
    const std::string& t = a.words[0];
    // Parsed here instead of with ParseInt because ids are 64 bits wide. The whole word has to be
    // a number above 0, so "12a", "0" and "-3" are all refused.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
    if (ec != std::errc() || p != t.data() + t.size() || id <= 0) throw UsageError{"not a score id: '" + t + "'"};
  }
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  try {
    auto storage = Open(db);
    const std::int64_t now = NowMicros();
    // The comparison supplies the new state: true hides or disables, false undoes it. One call
    // thus serves both directions, with the reason and the time passed along for the audit.
    bool found = on_score ? storage->SetScoreHidden(id, command == "remove-score", reason, now)
                          : storage->SetUserDisabled(a.words[0], command == "disable-user", reason, now);
    if (!found) {
      std::fprintf(stderr, "quelar-scored: no %s %s\n", on_score ? "score" : "account", Printable(a.words[0]).c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "quelar-scored: %s %s done\n", command.c_str(), Printable(a.words[0]).c_str());
  return 0;
}

int Audit(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {});
  if (!a.words.empty()) throw UsageError{"audit takes no argument '" + a.words[0] + "'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  try {
    auto storage = Open(db);
    for (std::int64_t after = 0;;) {
      // Pages by the last id like Export, so a long audit is never held in memory whole.
      auto page = storage->AuditAfter(after, 1000);
      if (page.empty()) break;
      for (const auto& e : page) {
        std::printf("%lld\t%s\t%s\t%s\t%s\n", static_cast<long long>(e.id), FormatDate(e.at_us).c_str(),
                    e.action.c_str(), Printable(e.target).c_str(), Printable(e.reason).c_str());
        after = e.id;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  return 0;
}

// ---- invites: codes an operator hands out while registration asks for one.

// 20 letters and digits that cannot be mistaken for each other (no 0/o, 1/l/i), about 100 bits:
// too many to guess at ten tries an hour.
std::string NewInviteCode() {
  static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
  std::string code;
  // sizeof counts the closing zero of the string, hence the - 1: the draw is from 0 to 30 over 31
  // characters. randombytes_uniform favours none of them, which a plain remainder would.
  // InitCrypto has to have run before.
  for (int i = 0; i < 20; ++i) code += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return code;
}

// In groups of five, as it is printed and read out.
std::string ShownInvite(const std::string& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // "abcdefghjk" becomes "abcde-fghjk". The hyphens exist for display only, as the database
    // keeps the code without them.
    if (i > 0 && i % 5 == 0) out += '-';
    out += code[i];
  }
  return out;
}

int Invite(int argc, char** argv) {
  std::vector<std::string> with_value = {"--uses", "--days"};
  with_value.insert(with_value.end(), kDbFlags.begin(), kDbFlags.end());
  Args a = Split(argc, argv, 2, with_value, {});
  if (!a.words.empty()) throw UsageError{"invite takes no argument '" + a.words[0] + "'"};
  const int uses = a.flags.count("--uses") ? ParseInt("--uses", a.flags["--uses"], 1, 100000) : 1;
  const int days = a.flags.count("--days") ? ParseInt("--days", a.flags["--days"], 1, 3650) : 7;
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  try {
    // Needed for the random code, and done before the database is opened.
    if (!InitCrypto()) throw std::runtime_error("libsodium failed to start");
    auto storage = Open(db);
    const std::int64_t now = NowMicros();
    const std::string code = NewInviteCode();
    // The LL makes the product 64 bits wide: the default 7 days are 604,800,000,000 microseconds,
    // too many for an int. The code is printed only after this returns, so nobody is handed one
    // that was not stored.
    storage->AddInvite(code, uses, now + days * 86'400'000'000LL, now);
    std::printf("%s\n", ShownInvite(code).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  return 0;
}

int Invites(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {});
  if (!a.words.empty()) throw UsageError{"invites takes no argument '" + a.words[0] + "'"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  try {
    auto storage = Open(db);
    const std::int64_t now = NowMicros();
    for (const auto& i : storage->Invites()) {
      // The first match wins, so an invite that is both revoked and expired shows as revoked, and
      // one both expired and used up as expired. At the exact moment of expiry it already counts
      // as expired.
      const char* state = i.revoked             ? "revoked"
                          : i.expires_us <= now ? "expired"
                          : i.used >= i.uses    ? "used up"
                                                : "open";
      std::printf("%s\t%d/%d used\tuntil %s\t%s\n", ShownInvite(Printable(i.code)).c_str(), i.used, i.uses,
                  FormatDate(i.expires_us).c_str(), state);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  return 0;
}

int RevokeInvite(int argc, char** argv) {
  Args a = Split(argc, argv, 2, kDbFlags, {});
  if (a.words.size() != 1) throw UsageError{"revoke-invite needs one invite code"};
  Database db = ReadDatabase(a);
  if (parse_only) return 0;
  try {
    auto storage = Open(db);
    // The operator may paste the code as it was printed, so it is normalized before the lookup.
    // False covers each case in which nothing was revoked, and gives status 1.
    if (!storage->RevokeInvite(NormalizeInvite(a.words[0]), NowMicros())) {
      std::fprintf(stderr, "quelar-scored: no open invite %s\n", Printable(a.words[0]).c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelar-scored: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "quelar-scored: invite %s revoked\n", Printable(a.words[0]).c_str());
  return 0;
}

}  // namespace

namespace {

// Only looks at argv[1]; the rest is left to the command, which reads from argv[2] on. The name is
// passed along to Moderate alone, because four commands share it.
int Dispatch(int argc, char** argv) {
  if (argc < 2) throw UsageError{"a command is needed"};
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (!parse_only) std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "serve") return Serve(argc, argv);
  if (cmd == "add-user") return AddUser(argc, argv);
  if (cmd == "export") return Export(argc, argv);
  if (cmd == "import") return Import(argc, argv);
  if (cmd == "scores") return Scores(argc, argv);
  if (cmd == "remove-score" || cmd == "restore-score" || cmd == "disable-user" || cmd == "enable-user")
    return Moderate(argc, argv, cmd);
  if (cmd == "audit") return Audit(argc, argv);
  if (cmd == "invite") return Invite(argc, argv);
  if (cmd == "invites") return Invites(argc, argv);
  if (cmd == "revoke-invite") return RevokeInvite(argc, argv);
  throw UsageError{"unknown command '" + cmd + "'"};
}

}  // namespace

int Main(int argc, char** argv) {
  // The database holds password hashes: nobody else needs to read what this process creates.
  ::umask(077);
  // Writing to a connection or pipe whose reader has gone then returns an error instead of killing
  // the process, so the server lives on and Export can report the failed write.
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (LimitFSIZE) a write then fails like a full disk, which the server
  // answers with 503, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    // Commands handle their own storage failures and return 1, so what is caught here is a line
    // that could not be taken.
    return Dispatch(argc, argv);
  } catch (const UsageError& e) {
    // The message may quote what was typed; a line break or escape in it stays on its one line.
    std::fprintf(stderr, "quelar-scored: %s\n%s", Printable(e.message, 1000).c_str(), kUsage);
    return 2;
  }
}

// Runs the same Dispatch as Main, so the check cannot drift from what the commands accept. It
// returns 0 or 2, and *problem is written only with 2.
int CheckCommandLine(int argc, char** argv, std::string* problem) {
  parse_only = true;
  // The destructor clears the flag on each way out, exceptions included; left set, it would make a
  // later command on this thread stop after reading its line and do nothing.
  struct Reset {
    ~Reset() { parse_only = false; }
  } reset;
  try {
    return Dispatch(argc, argv);
  } catch (const UsageError& e) {
    *problem = Printable(e.message, 1000);
    return 2;
  }
}

}  // namespace quelar::server
