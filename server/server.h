// The score server: the routes of routes.h on the HTTPS front, one log line per request. On the
// operator's listener, when there is one: GET /healthz (200 when the database answers a read, else
// 503) and GET /metrics (Prometheus text).
//
// The list is answered from memory on the connection's thread; logins and submissions, which
// wait on Argon2id or the disk, run on small pools of their own with bounded queues.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "http_front.h"
#include "net_address.h"
#include "storage/storage.h"
#include "validate.h"

namespace quelar::server {

// Who may make an account through POST /api/v1/account.
enum class RegistrationMode { kClosed, kInvite, kOpen };

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0 picks a free port
  std::string cert_path;
  std::string key_path;
  int list_size = 10;
  std::vector<std::string> versions = {"alpha2"};  // the only lists kept
  int login_per_minute = 10;                       // per client address (IPv6: per /64)
  // Wrong passwords per minute per account name, and per name from one client address. While a
  // name's budget is spent, only its known networks and holders of its token are checked.
  int login_name_per_minute = 10;
  int login_network_per_minute = 30;  // wrong passwords per IPv6 /56
  int submit_per_minute = 30;         // per account, whatever the token
  int max_tokens = 8;                 // live tokens per account; a login drops the oldest
  int hash_workers = 0;               // password checks at once; 0: half the cores, and never more than memory allows
  int storage_workers = 4;            // threads that store submissions
  int token_days = 90;                // a token ends this long after its last refresh
  int token_max_days = 365;           // and this long after its sign-in, whatever its refreshes
  RegistrationMode registration = RegistrationMode::kClosed;
  int register_per_hour = 10;                  // accounts asked for per network (IPv4 address, IPv6 /56)
  std::int64_t max_run_ns = kDefaultMaxRunNs;  // scores of longer runs are refused
  int run_per_minute = 6;                      // run tickets per account, so that seeds cannot be shopped for
  bool require_replay = false;                 // the lists show only scores whose replay was proven
  int proof_workers = 1;                       // threads that play replays again
  int proof_queue = 16;                        // replays waiting for them; more wait unproven for a later round
  int proof_account_cpu_seconds = 600;         // CPU time an account's proofs may take in an hour
  // Seconds between re-reads of the lists, which catch scores of other instances whose
  // announcement was missed; 0 never re-reads.
  int reread_seconds = 10;
  std::vector<Cidr> trusted_proxies;  // peers whose X-Forwarded-For names the client
  FrontLimits front;
  // The operator's plain-HTTP listener for /healthz and /metrics; off while admin_host is empty.
  std::string admin_host;
  int admin_port = 0;
};

class ScoreServer {
 public:
  // `log` receives one line per request; it must outlive the server.
  ScoreServer(ServerConfig config, std::unique_ptr<storage::Storage> storage, std::FILE* log);
  ~ScoreServer();
  ScoreServer(const ScoreServer&) = delete;
  ScoreServer& operator=(const ScoreServer&) = delete;

  // Loads the lists, reads the certificate and binds the address. False with a reason on failure.
  bool Bind(std::string* error);
  // The bound port (useful when the config asked for 0).
  int port() const;
  // Threads that run connections.
  int threads() const;
  // Threads that check passwords.
  int hash_workers() const;
  // The bound port of the admin listener, 0 when there is none.
  int admin_port() const;
  // Serves until Stop, then finishes what is in flight (within the shutdown grace).
  bool Run();
  // Safe from any thread at any moment, including before Run.
  void Stop();
  // Reads the certificate and key files again; the old ones stay when that fails. Logs either way.
  bool ReloadCertificate();
  // A line on the server's log, in order with the request lines.
  void LogLine(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelar::server
