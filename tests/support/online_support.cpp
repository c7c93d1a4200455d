#include "support/online_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quelar::testsupport {

TestPKI MakeTestPKI() {
  TestPKI p;
  char tmpl[] = "/tmp/quelar-pki-XXXXXX";
  p.dir = mkdtemp(tmpl);
  p.caCert = p.dir + "/ca.pem";
  p.serverCert = p.dir + "/server.pem";
  p.serverKey = p.dir + "/server.key";
  std::string d = p.dir;
  std::string script =
      "set -e; cd '" + d + "';"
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
    : server_(std::make_unique<httplib::SSLServer>(pki.serverCert.c_str(),
                                                   pki.serverKey.c_str())) {
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) { requests_++; });
}

ScriptedServer::~ScriptedServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void ScriptedServer::OnPost(const std::string& path, Handler h) {
  server_->Post("/api/v1" + path, [h](const httplib::Request& q, httplib::Response& r) { h(q, r); });
}

void ScriptedServer::OnGet(const std::string& path, Handler h) {
  server_->Get("/api/v1" + path, [h](const httplib::Request& q, httplib::Response& r) { h(q, r); });
}

void ScriptedServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ScriptedServer::BaseURL() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1";
}

}  // namespace quelar::testsupport
