// The routes on the caller's thread, without a network: one request in, its answer out. The jobs
// the server hands to its pools run at once, the password hash is whatever the caller gives (a
// cheap one keeps a fuzz target at thousands of inputs a second) and nothing listens. The requests
// are read by the front's own parser with its limits, so what reaches the routes here is what
// reaches them over HTTPS.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "log.h"
#include "routes.h"
#include "server.h"
#include "storage/storage.h"
#include "top_list.h"

namespace quelar::server {

// SHA-256 of the password and nothing more: as fast as a hash gets, for tests and fuzzing only.
PasswordHasher CheapHasher();

class DirectServer {
 public:
  // Loads the lists from the storage; `log` (none: the lines are dropped) gets the server's lines.
  DirectServer(ServerConfig config, std::unique_ptr<storage::Storage> storage, PasswordHasher hasher,
               std::FILE* log = nullptr);
  ~DirectServer();
  DirectServer(const DirectServer&) = delete;
  DirectServer& operator=(const DirectServer&) = delete;

  // The answer as the front would write it, or empty when the front would answer nothing (see
  // AnswerInMemory). `peer` is the address the request came from.
  std::string Answer(std::string_view request, const IpAddress& peer);
  storage::Storage& storage() { return *storage_; }
  // Writes out the lines logged so far.
  void FlushLog() { log_.Flush(); }

 private:
  ServerConfig config_;
  std::unique_ptr<storage::Storage> storage_;
  // Where the lines go when nobody asked for them; closed after the log is gone.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> null_{nullptr, &std::fclose};
  Log log_;
  TopList top_;
  Routes routes_;
};

}  // namespace quelar::server
