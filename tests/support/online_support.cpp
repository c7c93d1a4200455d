/*
 * Gives score client tests something to reach over TLS on loopback: scripted answers, a listener
 * that never answers, or the real server as a child process. Certificates come first, since the
 * scripted and the real server both load them and a client needs the CA to accept either. A
 * scripted server takes its handlers, then starts, and only then has a port for its URL. The real
 * one adds its account, spawns and proves a login while being constructed.
 */
#include "support/online_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scores/scoreboard.h"

extern char** environ;

namespace quelar::testsupport {

scores::ScoreServerSettings PatientSettings(const std::string& url, const std::string& caCert,
                                            const std::string& password) {
  scores::ScoreServerSettings s{url, "player0001", password, caCert, ""};
  s.loginTimeoutMs = s.listTimeoutMs = s.postTimeoutMs = 30000;
  return s;
}

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& logFile) {
  // The extra settings replace inherited ones of the same name (getenv takes the first).
  std::vector<std::string> envStore = extraEnv;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = false;
    // Names are compared whole up to '=': an extra HOME=/x drops the inherited HOME but keeps
    // HOMEDIR.
    for (const auto& x : extraEnv) replaced |= x.substr(0, x.find('=')) == key;
    if (!replaced) envStore.push_back(kv);
  }
  // These arrays point into envStore and a, so neither may change or go away before posix_spawn
  // returns.
  std::vector<char*> env, args;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data()), 0) << argv[0];
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

TestPKI MakeTestPKI() {
  TestPKI p;
  char tmpl[] = "/tmp/quelar-pki-XXXXXX";
  p.dir = mkdtemp(tmpl);
  p.caCert = p.dir + "/ca.pem";
  p.serverCert = p.dir + "/server.pem";
  p.serverKey = p.dir + "/server.key";
  std::string d = p.dir;
  // The script runs inside the double quotes of bash -c, so it quotes with single ones only. With
  // set -e a failed openssl step becomes its exit status. The IP entry in subjectAltName is what
  // lets a client that checks names accept 127.0.0.1.
  std::string script = "set -e; cd '" + d +
                       "';"
                       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                       "-subj '/CN=Quelar Test CA' -keyout ca.key -out ca.pem 2>/dev/null;"
                       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=localhost' "
                       "-keyout server.key -out server.csr 2>/dev/null;"
                       "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf;"
                       "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                       "-extfile ext.cnf -out server.pem 2>/dev/null";
  EXPECT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0) << "openssl failed";
  return p;
}

ScriptedServer::ScriptedServer(const TestPKI& pki)
    : server_(std::make_unique<httplib::SSLServer>(pki.serverCert.c_str(), pki.serverKey.c_str())) {
  server_->set_keep_alive_timeout(1);
  // httplib calls the logger on its own threads once a response is written, so the counter is
  // atomic and may lag just behind what the client has seen.
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) { requests_++; });
}

// stop() makes listen_after_bind return, so the join can end; destroying a joinable thread would
// terminate the program. Without a successful Start there is no thread to join.
ScriptedServer::~ScriptedServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Adds the prefix that BaseURL ends with: a handler for "/x" answers at BaseURL() + "/x".
void ScriptedServer::OnPost(const std::string& path, Handler h) {
  server_->Post("/api/v1" + path, [h](const httplib::Request& q, httplib::Response& r) { h(q, r); });
}

void ScriptedServer::OnGet(const std::string& path, Handler h) {
  server_->Get("/api/v1" + path, [h](const httplib::Request& q, httplib::Response& r) { h(q, r); });
}

// Binds before the thread starts, so port_ is known on return, then waits up to 5 s (500 x 10 ms)
// for the server to run. The destructor relies on that wait, as stop() has no effect on a server
// not yet running.
void ScriptedServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ScriptedServer::BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

SilentServer::SilentServer() {
  // Close-on-exec keeps a spawned program from holding the listener open after the destructor
  // closes it.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back.
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(listen(fd_, 16), 0);
  EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  port_ = ntohs(addr.sin_port);
}

// Closing the listener resets the waiting connections, so a client gives up at once.
SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

int SilentServer::Waiting() const {
  // For a listening socket the kernel reports its queue of completed connections here.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  return static_cast<int>(info.tcpi_unacked);
}

RealScoreServer::RealScoreServer(std::vector<std::string> extraArgs) : pki_(MakeTestPKI()) {
  std::string bin = QUELAR_BIN_DIR;
  std::string db = pki_.dir + "/scores.db";
  // The password travels on standard input only.
  std::string add = "printf '%s' '" + std::string(kPassword) + "' | " + bin + "/quelar-scored add-user --db " + db +
                    " " + kUser + " >>" + pki_.dir + "/server.log 2>&1";
  EXPECT_EQ(std::system(add.c_str()), 0) << Log();
  for (int attempt = 0; attempt < 5 && url_.empty(); attempt++) {
    // Spreads parallel test processes over ports 20000 to 49999: process 1000 tries 27000, then
    // 27131, up to 27524 on its fifth attempt.
    int port = 20000 + (getpid() * 7 + attempt * 131) % 30000;
    std::string listen = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> argv = {bin + "/quelar-scored", "serve", "--listen",    listen, "--db", db, "--cert",
                                     pki_.serverCert,        "--key", pki_.serverKey};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    pid_ = Spawn(argv, {}, pki_.dir + "/server.log");
    std::string candidate = "https://" + listen + "/api/v1";
    const scores::ScoreServerSettings at = PatientSettings(candidate, pki_.caCert, kPassword);
    for (int i = 0; i < 100; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // WNOHANG answers 0 while the child runs. Its pid means it has exited and is now reaped, so
      // the number must be forgotten before Stop could signal it.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // the port was taken; try another
        break;
      }
      // A login proves more than an open port: the certificate, the account and the password work
      // too. Setting url_ also ends the outer loop.
      if (scores::Login(at).outcome.ok()) {
        url_ = candidate;
        break;
      }
    }
  }
  EXPECT_FALSE(url_.empty()) << "quelar-scored did not come up: " << Log();
}

RealScoreServer::~RealScoreServer() { Stop(); }

// Waits until the server has really exited. Clearing pid_ makes a second call harmless, as when a
// test stops it before the destructor does.
void RealScoreServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string RealScoreServer::Log() const {
  std::ifstream in(pki_.dir + "/server.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quelar::testsupport
