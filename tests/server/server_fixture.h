// Runs the real quelar-scored on loopback for a test: a temporary directory, a CA and a server
// certificate made with the openssl command, an account added through `add-user`, and an HTTPS
// client that trusts only that CA.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quelar::server::testing {

inline std::string Bin() { return std::string(QUELAR_BIN_DIR) + "/quelar-scored"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelar-scored-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// ca.pem, cert.pem and key.pem in `dir`: a throwaway CA and a certificate for 127.0.0.1.
inline bool MakePki(const std::string& dir) {
  std::string d = Quote(dir);
  std::string cmd = "cd " + d +
                    " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
                    "-days 2 -subj /CN=quelar-test-ca && "
                    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out server.csr "
                    "-subj /CN=localhost && "
                    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2 "
                    "-extfile ext.cnf";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// Runs `quelar-scored add-user` with the password on standard input; returns the exit status.
inline int AddUser(const std::string& db, const std::string& name, const std::string& password,
                   const std::string& extra = "") {
  std::string cmd = "printf '%s\\n' " + Quote(password) + " | " + Quote(Bin()) + " add-user --db " + Quote(db) + " " +
                    extra + " " + Quote(name) + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Exit status and standard error of the binary run with `args` and nothing on standard input.
inline std::pair<int, std::string> RunBin(const std::string& args, const std::string& dir) {
  std::string err = dir + "/run.err";
  int rc = std::system((Quote(Bin()) + " " + args + " </dev/null >/dev/null 2>" + Quote(err)).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(err)};
}

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Kill(SIGKILL); }

  // Starts `serve` on 127.0.0.1 with a free port and waits (at most 10 s) until it listens.
  bool Start(const std::string& dir, const std::string& db, std::vector<std::string> extra = {}) {
    if (!Spawn(dir, db, std::move(extra))) return false;
    static const std::regex kListening(R"(listening on https://127\.0\.0\.1:(\d+)/api/v1)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      std::string log = ReadFile(log_path);
      if (std::regex_search(log, m, kListening)) {
        port = std::stoi(m[1]);
        return true;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Starts `serve` without waiting for it to listen.
  bool Spawn(const std::string& dir, const std::string& db, std::vector<std::string> extra = {}) {
    // A client writing to a server that was just killed must see an error, not die of SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Numbered across all servers of the test: two of them may share one directory.
    static std::atomic<int> starts{0};
    log_path = dir + "/server-" + std::to_string(++starts) + ".log";
    std::vector<std::string> args = {Bin(), "serve",  "--listen",        "127.0.0.1:0", "--db",
                                     db,    "--cert", dir + "/cert.pem", "--key",       dir + "/key.pem"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (stderr_fd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Sends `sig` and reaps the process; the exit status, or -1.
  int Kill(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits at most `wait` for the process to end after a signal sent elsewhere; the exit status,
  // 128 + the signal when a signal ended it, or -1 when it still runs.
  int WaitExit(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  // Resident memory of the running server, in KiB (0 when it cannot be read).
  long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
  }

  pid_t pid() const { return pid_; }
  std::string Log() const { return ReadFile(log_path); }

  int port = 0;
  std::string log_path;
  // When set before Spawn, the server's standard error goes there instead of to log_path.
  int stderr_fd = -1;

 private:
  pid_t pid_ = -1;
};

// An HTTPS client that trusts only the test's CA.
inline std::unique_ptr<httplib::SSLClient> Client(const std::string& dir, int port) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  c->set_ca_cert_path((dir + "/ca.pem").c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(5);
  c->set_read_timeout(10);
  c->set_write_timeout(5);
  return c;
}

// The body of a submission exactly as the game writes it.
inline std::string ScoreBody(long long points, long long hit, long long time_ns, const std::string& name,
                             const std::string& version = "alpha2") {
  return "{\"points\":" + std::to_string(points) + ",\"hit\":" + std::to_string(hit) +
         ",\"time\":" + std::to_string(time_ns) + ",\"name\":\"" + name + "\",\"version\":\"" + version +
         "\",\"date\":\"0001-01-01T00:00:00Z\"}";
}

// A run the game can make that is worth 10 x hit points, so that each count of hits gives its own
// points: a tenth of a second per hit, the points those seconds give.
inline std::string RunOf(long long hit, const std::string& name) {
  return ScoreBody(10 * hit, hit, hit * 100'000'000, name);
}

inline std::string LoginBody(const std::string& user, const std::string& password) {
  return "{\"Username\":\"" + user + "\",\"Password\":\"" + password + "\"}";
}

// The login as the game sends it; the token, or "" when the answer is not 200.
inline std::string Login(httplib::SSLClient& c, const std::string& user, const std::string& password) {
  auto r = c.Post("/api/v1/login", LoginBody(user, password), "application/json; charset=utf-8");
  return r && r->status == 200 ? r->body : std::string();
}

struct Answer {
  int status = -1;  // -1: no answer
  std::string body;
  httplib::Headers headers;
};

// A submission as the game sends it: the Token header (and maybe more) and no Content-Type.
inline Answer Submit(httplib::SSLClient& c, const std::string& token, const std::string& body,
                     httplib::Headers extra = {}) {
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/v1/score";
  req.headers = std::move(extra);
  if (!token.empty()) req.headers.emplace("Token", token);
  req.body = body;
  auto r = c.send(req);
  if (!r) return {};
  return {r->status, r->body, r->headers};
}

// The status of a submission, or -1.
inline int PostScore(httplib::SSLClient& c, const std::string& token, const std::string& body) {
  return Submit(c, token, body).status;
}

// A temporary directory with a CA, a server certificate and a database that holds one account.
class ServerDirTest : public ::testing::Test {
 protected:
  // The shape the game's settings use: 10 characters of name, 51 of password.
  inline static const std::string kUser = "player0001";
  inline static const std::string kPassword = "Xy7!pQ2#vL9$wR4%tN6&zK8*mB3(hJ5)gF1+dS0-aE2=cV4?uI";

  void SetUp() override {
    ASSERT_TRUE(MakePki(dir.path));
    db = dir.path + "/scores.db";
    ASSERT_EQ(AddUser(db, kUser, kPassword), 0);
  }

  TempDir dir;
  std::string db;
};

}  // namespace quelar::server::testing
