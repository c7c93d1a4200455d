// The routes under /api/v1, apart from the network front and from the threads that run their slow
// steps, so that the same handlers answer the HTTPS front and, synchronously, a test or a fuzz
// target (DirectServer).
//
//   POST /api/v1/login          {"Username","Password"} -> 200 with the token as the whole body
//   GET  /api/v1/score/VERSION  -> the JSON array of the best scores, best first
//   POST /api/v1/score          header "Token" (and maybe "Idempotency-Key"), the score JSON ->
//                               201 once it is on disk
//   POST /api/v1/account        {"Username","Password"} and, when registration asks for one,
//                               "Invite" -> 201 with a token, as a login answers
//   POST /api/v1/token/refresh  header "Token" -> 200 with a new token; the old one ends
//   DELETE /api/v1/token        header "Token" -> 204; the token ends (sign-out)
//   POST /api/v1/run            header "Token", no body -> 201 {"ticket","seed"}: the seed of the
//                               account's next game, used by one score at most
//   GET  /api/v1/replay/ID      -> the replay file of a listed, proven score
//
// The list carries an ETag made from its body alone, so that every instance gives the same one
// for the same list, and answers 304 to a matching If-None-Match.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http_front.h"
#include "log.h"
#include "rate_limit.h"
#include "server.h"
#include "storage/storage.h"
#include "top_list.h"

namespace quelar::server {

// How passwords become stored hashes and are checked against them. The server uses Argon2id; a
// fuzz target or a test passes something cheap in its place.
struct PasswordHasher {
  std::function<std::string(std::string_view password)> hash;
  std::function<bool(const std::string& hash, std::string_view password)> verify;
};
PasswordHasher Argon2idHasher();

// A plain-text answer: the text and a newline.
HttpResponse Text(int status, std::string_view text);

// Where the routes send work that blocks. Each takes a job and answers false when it cannot take
// it now (the route then answers 503); `group` is the client's network, so that one crowd cannot
// take every place. The server hands jobs to its worker pools; DirectServer runs them at once.
struct RouteRunners {
  std::function<bool(std::function<void()> job, const std::string& group)> password;
  std::function<bool(std::function<void()> job)> storage;
  // Replays played again, in the background: a full queue leaves the score waiting.
  std::function<bool(std::function<void()> job)> proof;
};

// The bounds of the bodies that differ from the front's own: a score with its replay may be as
// long as a --max-run game makes it, and a run ticket is asked for without a body.
FrontLimits WithRouteBodies(FrontLimits limits, std::int64_t max_run_ns);
// The largest score body the server reads for runs of at most max_run_ns.
std::size_t ScoreBodyBytes(std::int64_t max_run_ns);

class Routes {
 public:
  // Everything given must outlive the routes.
  Routes(const ServerConfig& config, storage::Storage& storage, TopList& top, Log& log, PasswordHasher hasher,
         RouteRunners runners);
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // Makes what the routes need before the first request; throws when memory is short.
  void Start();
  // Answers once, on this thread or on a runner's; never throws.
  void Handle(const HttpRequest& req, const Respond& respond);
  // Whether the storage is known to be out of reach; only what is logged depends on it.
  void SetStorageAway(bool away);
  // Hands the listed scores whose replay still waits to the proof runner (after a full queue or
  // a restart). Blocks on the storage.
  void ProveWaiting();
  // Proofs under way give up (their scores stay waiting), so that the server stops at once.
  void StopProofs();
  ~Routes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelar::server
