// HTTPS servers on loopback for the score client's tests: a CA and certificate made by the test,
// and a small server whose answers each test scripts (to be hostile where the real one cannot).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scores/scoreclient.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace quelar::testsupport {

// Settings for a server of the tests, with time-outs of 30 s: on a loaded machine running the
// sanitizer build a TLS handshake can take longer than the game's own time-outs allow, and a
// test that means an answer must not see a time-out instead.
scores::ScoreServerSettings PatientSettings(const std::string& url, const std::string& caCert,
                                            const std::string& password = "pw");

// Starts a program with the environment plus extraEnv ("NAME=value", replacing inherited ones of
// the same name), its output and errors appended to logFile.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& logFile);

struct TestPKI {
  std::string dir;
  std::string caCert;
  std::string serverCert;
  std::string serverKey;
};
// A fresh CA and a certificate for 127.0.0.1 and localhost signed by it, in a temporary folder.
TestPKI MakeTestPKI();

class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit ScriptedServer(const TestPKI& pki);
  ~ScriptedServer();
  void OnPost(const std::string& path, Handler h);
  void OnGet(const std::string& path, Handler h);
  void Start();
  std::string BaseURL() const;  // https://127.0.0.1:PORT/api/v1
  int Requests() const { return requests_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

// A port on loopback whose connections the kernel completes and nobody ever reads or answers: a
// TLS handshake with it never ends.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::string BaseURL() const;  // https://127.0.0.1:PORT/api/v1
  // Connections made and waiting, unanswered.
  int Waiting() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The real quelar-scored binary on 127.0.0.1 with a database, a CA and a player account made for
// the test; Settings() points a score client at it.
class RealScoreServer {
 public:
  // extraArgs go to `serve` (`--registration open`, ...).
  explicit RealScoreServer(std::vector<std::string> extraArgs = {});
  ~RealScoreServer();
  std::string BaseURL() const { return url_; }
  // Where a game reaches it, as the test's player with the password (patient time-outs).
  scores::ScoreServerSettings Settings() const { return PatientSettings(url_, pki_.caCert, kPassword); }
  const TestPKI& PKI() const { return pki_; }
  std::string Log() const;
  void Stop();
  static constexpr const char* kUser = "player0001";
  static constexpr const char* kPassword = "test-password-0123456789-abcdefghijklmnopqrstuvwxyz!";

 private:
  TestPKI pki_;
  std::string url_;
  int pid_ = -1;
};

}  // namespace quelar::testsupport
