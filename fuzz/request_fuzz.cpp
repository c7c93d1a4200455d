// The server's handling of a request below TLS: the bytes of one request (header block and body)
// are read by the front's parser with its limits and answered by the routes, synchronously, over
// an SQLite database in memory and a cheap password hash. The world is made once, as making it
// for each input would cost more than answering: the account "pilot" (password "correct horse"),
// one token of it (kToken below), one score on the list and, since registration asks for an
// invite (the mode with the most to get wrong), the invite "abcde-fghjk". What an input stores
// stays for the next ones, so the limits are set past anything a run reaches and the invite never
// runs out; the corpus runner plays its inputs in name order, so its answers do not change.
//
// Promises, besides no crash:
//   - every answer is one whole HTTP response with a status the routes or the front give, never
//     500 (a 500 is an exception nobody expected);
//   - it has a Content-Type (a 304 has none), a refusal (400 and up) says Cache-Control: no-store
//     and closes the connection, and a 429 or a 503 says when to come back (Retry-After);
//   - a 200 list is taken by the game's reader of a list, and a token the server hands out is
//     taken by the game's reader of a login answer; a run ticket is a short text and a seed, and a
//     replay served is a replay file;
//   - an account is made (201 with a token) only by spending one use of the invite, and nothing
//     else spends one.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "auth.h"
#include "direct_server.h"
#include "fuzz_check.h"
#include "scores/scoreclient.h"
#include "sim/replay.h"
#include "storage/storage.h"
#include "validate.h"

using namespace quelar;
namespace http = boost::beast::http;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// kToken, again if an input refreshed it away or signed it out, so that every input may use it.
void KeepToken(storage::Storage& storage, std::int64_t user_id) {
  const std::int64_t now = Now(), day = 86'400'000'000LL;
  if (!storage.FindToken(server::TokenHash(kToken), now))
    storage.AddToken(user_id, server::TokenHash(kToken), now + day, now + day, now, 8);
}

std::unique_ptr<server::DirectServer> World() {
  auto storage = storage::OpenSqliteStorage(":memory:");
  const auto hasher = server::CheapHasher();
  storage->PutUser("pilot", hasher.hash("correct horse"), false);
  const std::int64_t now = Now();
  storage::StoredScore first{0, 12345, 120, 114'500'000'000, "ACE", "alpha2", now, storage->FindUser("pilot")->id};
  storage->AddScore(first);
  storage->AddInvite("abcdefghjk", 1'000'000'000, now + 86'400'000'000LL, now);
  server::ServerConfig config;
  config.versions = {"alpha2", "beta"};
  config.registration = server::RegistrationMode::kInvite;
  config.login_per_minute = config.login_name_per_minute = config.login_network_per_minute = 1'000'000'000;
  config.submit_per_minute = config.register_per_hour = 1'000'000'000;
  // One proxy is trusted, the peer below, so that X-Forwarded-For is read too.
  config.trusted_proxies = {*server::ParseCidr("127.0.0.1")};
  return std::make_unique<server::DirectServer>(config, std::move(storage), hasher);
}

bool IsPositiveNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s != "0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto peer = boost::asio::ip::make_address("127.0.0.1");
  static const std::set<unsigned> kStatuses = {200, 201, 204, 304, 400, 401, 403, 404,
                                               409, 411, 413, 415, 422, 429, 431, 503};
  static const auto world = World();
  static const std::int64_t pilot = world->storage().FindUser("pilot")->id;
  KeepToken(world->storage(), pilot);
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const int used_before = world->storage().Invites().at(0).used;
  const std::string answer = world->Answer(request, peer);
  const int spent = world->storage().Invites().at(0).used - used_before;
  // QUELAR_FUZZ_SHOW=1 prints each answer, to see what a kept input reaches.
  static const bool show = std::getenv("QUELAR_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s\n----\n", answer.empty() ? "(no answer)" : answer.c_str());
  if (answer.empty()) {  // not a whole request: a connection would wait for the rest
    FUZZ_CHECK(spent == 0);
    return 0;
  }

  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.skip(false);
  boost::system::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(answer), ec);
  FUZZ_CHECK(!ec && parser.is_done() && used == answer.size());
  const auto& res = parser.get();
  const unsigned status = res.result_int();
  FUZZ_CHECK(kStatuses.count(status) == 1);
  FUZZ_CHECK((res.count(http::field::content_type) == 1) == (status != 304));
  if (status >= 400) {
    FUZZ_CHECK(res[http::field::cache_control] == "no-store");
    FUZZ_CHECK(!res.keep_alive());
  }
  if (status == 429 || status == 503) {
    auto after = res[http::field::retry_after];
    FUZZ_CHECK(IsPositiveNumber(std::string_view(after.data(), after.size())));
  }
  if (status == 200 && res[http::field::content_type] == "application/json") {
    auto list = scores::ReadListAnswer(200, res.body());
    FUZZ_CHECK(list.outcome.ok() && list.list);
  }
  const bool json = res[http::field::content_type] == "application/json";
  const bool bytes = res[http::field::content_type] == "application/octet-stream";
  // A 201 in JSON is a run ticket: an opaque text of at most 64 characters and a seed.
  if (status == 201 && json) {
    auto ticket = nlohmann::json::parse(res.body(), nullptr, false);
    FUZZ_CHECK(ticket.is_object() && ticket.size() == 2 && ticket["ticket"].is_string() &&
               server::IsAcceptableTicket(ticket["ticket"].get<std::string>()) && ticket["seed"].is_number_unsigned());
  }
  // A replay is served only as the bytes of a replay file.
  if (bytes)
    FUZZ_CHECK(
        status == 200 &&
        !sim::ReadReplay(std::span(reinterpret_cast<const std::uint8_t*>(res.body().data()), res.body().size())).err);
  // Plain 200s and 201s are tokens (a login; later an account or a refresh), or a stored score.
  if ((status == 200 || status == 201) && !json && !bytes && res.body() != "stored\n") {
    FUZZ_CHECK(server::LooksLikeToken(res.body()));
    auto login = scores::ReadLoginAnswer(status, res.body());
    FUZZ_CHECK(login.outcome.ok() && login.token == res.body());
  }
  const bool account_made = status == 201 && !json && res.body() != "stored\n";
  FUZZ_CHECK(spent == (account_made ? 1 : 0));
  return 0;
}
