/*
 * Runs requests through the routes and returns each response as text. The constructor loads the
 * top list from storage, then starts the routes. Later Answer calls share that storage, list and
 * log.
 */
#include "direct_server.h"

#include <stdexcept>

#include "auth.h"

namespace quelar::server {

PasswordHasher CheapHasher() {
  return {[](std::string_view password) { return "sha256:" + Sha256(password); },
          [](const std::string& hash, std::string_view password) { return hash == "sha256:" + Sha256(password); }};
}

namespace {

std::FILE* OpenNull() {
  std::FILE* f = std::fopen("/dev/null", "w");
  if (!f) throw std::runtime_error("cannot open /dev/null");
  return f;
}

}  // namespace

// With a log passed in, null_ holds nullptr and unique_ptr skips fclose. Otherwise log_ borrows
// the pointer from null_, so null_ must be declared first.
DirectServer::DirectServer(ServerConfig config, std::unique_ptr<storage::Storage> storage, PasswordHasher hasher,
                           std::FILE* log)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      null_(log ? nullptr : OpenNull(), &std::fclose),
      log_(log ? log : null_.get()),
      top_(config_.list_size, config_.versions, config_.require_replay),
      routes_(config_, *storage_, top_, log_, std::move(hasher),
              {[](std::function<void()> job, const std::string&) {
                 job();
                 return true;
               },
               [](std::function<void()> job) {
                 job();
                 return true;
               },
               [](std::function<void()> job) {
                 job();
                 return true;
               }}) {
  config_.front = WithRouteBodies(config_.front, config_.max_run_ns);
  if (!InitCrypto()) throw std::runtime_error("libsodium failed to start");
  top_.Load(*storage_);
  routes_.Start();
}

DirectServer::~DirectServer() = default;

// AnswerInMemory looks for the response as soon as the handler returns. The jobs given to routes_
// run inside that call; a deferred one would leave the answer empty.
std::string DirectServer::Answer(std::string_view request, const IpAddress& peer) {
  return AnswerInMemory(request, peer, config_.front, config_.trusted_proxies,
                        [this](const HttpRequest& q, const Respond& r) { routes_.Handle(q, r); });
}

}  // namespace quelar::server
