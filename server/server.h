// The HTTPS front of the score server: three routes under /api/v1, one log line per request.
//
//   POST /api/v1/login          {"Username","Password"} -> 200 with the token as the whole body
//   GET  /api/v1/score/VERSION  -> the JSON array of the best scores, best first
//   POST /api/v1/score          header "Token", the score JSON -> 201 once it is on disk
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "storage.h"

namespace quelar::server {

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0 picks a free port
  std::string cert_path;
  std::string key_path;
  int list_size = 10;
  int login_per_minute = 10;   // per client address
  int submit_per_minute = 30;  // per token
  int threads = 32;            // connections served at once; each keep-alive connection holds one
  int hash_workers = 2;        // password checks at once
  int token_days = 90;
  std::size_t max_body_bytes = 4096;
};

class ScoreServer {
 public:
  // `log` receives one line per request; it must outlive the server.
  ScoreServer(ServerConfig config, std::unique_ptr<Storage> storage, std::FILE* log);
  ~ScoreServer();
  ScoreServer(const ScoreServer&) = delete;
  ScoreServer& operator=(const ScoreServer&) = delete;

  // Loads the lists, reads the certificate and binds the address. False with a reason on failure.
  bool Bind(std::string* error);
  // The bound port (useful when the config asked for 0).
  int port() const;
  // Serves until Stop; call after a successful Bind.
  bool Run();
  // Safe from any thread, including a signal-handling one.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelar::server
