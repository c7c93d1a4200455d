#include "server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "auth.h"
#include "rate_limit.h"
#include "top_list.h"
#include "validate.h"

namespace quelar::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBase = "/api/v1";
constexpr std::size_t kMaxQueuedPasswordChecks = 16;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the current request on this thread began; set as routing starts, cleared by the log line.
thread_local Clock::time_point t_request_start{};

void Reply(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// A path as it may appear in a log: printable ASCII only, bounded, so that a request cannot
// forge log lines or flood the log.
std::string Printable(const std::string& s) {
  std::string out;
  constexpr std::size_t kMax = 200;
  for (std::size_t i = 0; i < s.size() && out.size() < kMax; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > kMax) out += "...";
  return out;
}

}  // namespace

struct ScoreServer::Impl {
  Impl(ServerConfig c, std::unique_ptr<Storage> s, std::FILE* l)
      : config(std::move(c)),
        storage(std::move(s)),
        log(l),
        top(config.list_size),
        login_limit(config.login_per_minute),
        submit_limit(config.submit_per_minute),
        password_checks(config.hash_workers, kMaxQueuedPasswordChecks) {}

  void Log(const httplib::Request& req, const httplib::Response& res) {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char took[32] = "-";
    if (t_request_start != Clock::time_point{}) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t_request_start).count();
      std::snprintf(took, sizeof took, "%.3fms", ms);
      t_request_start = {};
    }
    // Method, path, status and time only: headers and bodies (tokens, passwords) never get here.
    std::string line = std::string(when) + " " + Printable(req.remote_addr) + " " + Printable(req.method) +
                       " " + Printable(req.path) + " " + std::to_string(res.status) + " " + took + "\n";
    std::lock_guard lock(log_mu);
    std::fputs(line.c_str(), log);
    std::fflush(log);
  }

  void Login(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!login_limit.Allow(req.remote_addr)) {
      res.set_header("Retry-After", std::to_string(60 / config.login_per_minute + 1));
      return Reply(res, 429, "too many logins, try again later");
    }
    auto parsed = ParseLogin(req.body);
    if (!parsed.value) return Reply(res, 400, parsed.error.c_str());
    const LoginRequest& login = *parsed.value;

    std::optional<User> user;
    if (IsAcceptableUsername(login.username)) user = storage->FindUser(login.username);
    // Unknown names cost a full check too, so that timing does not tell which names exist.
    std::string hash = user ? user->password_hash : dummy_hash;
    auto check = password_checks.Submit([hash, password = login.password] { return VerifyPassword(hash, password); });
    if (!check) return Reply(res, 503, "busy, try again");
    bool ok = check->get();
    if (!ok || !user) return Reply(res, 401, "wrong username or password");

    std::string token = NewToken();
    std::int64_t now = NowMicros();
    std::int64_t ttl = static_cast<std::int64_t>(config.token_days) * 86400 * 1'000'000;
    storage->AddToken(user->id, TokenHash(token), now + ttl, now);
    res.status = 200;
    res.set_content(token, "text/plain; charset=utf-8");
  }

  void Submit(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_count("Token") != 1) return Reply(res, 401, "missing token");
    const std::string token = req.get_header_value("Token");
    if (!LooksLikeToken(token)) return Reply(res, 401, "invalid token");
    const std::string token_hash = TokenHash(token);
    auto user_id = storage->FindToken(token_hash, NowMicros());
    if (!user_id) return Reply(res, 401, "invalid token");
    if (!submit_limit.Allow(token_hash)) {
      res.set_header("Retry-After", std::to_string(60 / config.submit_per_minute + 1));
      return Reply(res, 429, "too many scores, try again later");
    }
    auto parsed = ParseScore(req.body);
    if (!parsed.value) return Reply(res, 400, parsed.error.c_str());
    ScoreSubmission& s = *parsed.value;
    StoredScore stored{0, s.points, s.hit, s.time_ns, std::move(s.name), std::move(s.version), NowMicros(), *user_id};
    storage->AddScore(stored);
    top.Insert(stored);
    Reply(res, 201, "stored");
  }

  void List(const httplib::Request& req, httplib::Response& res) {
    const std::string version = req.matches[1];
    if (!IsAcceptableVersion(version)) return Reply(res, 400, "bad version");
    auto json = top.Json(version);
    res.status = 200;
    res.set_content(*json, "application/json");
  }

  void Routes() {
    svr->new_task_queue = [n = config.threads] { return new httplib::ThreadPool(static_cast<std::size_t>(n)); };
    svr->set_payload_max_length(config.max_body_bytes);
    svr->set_tcp_nodelay(true);
    svr->set_keep_alive_max_count(1000);
    svr->set_keep_alive_timeout(5);
    svr->set_read_timeout(5, 0);
    svr->set_write_timeout(5, 0);
    svr->set_pre_routing_handler([max = config.max_body_bytes](const httplib::Request& req, httplib::Response& res) {
      t_request_start = Clock::now();
      // Refuse an announced oversized body before reading it: the library would otherwise read
      // and discard all of it, which a client can stretch out for as long as it keeps sending.
      // Every client of ours sends a small body with its length; a chunked one is refused rather
      // than read to find out how large it is.
      if (req.has_header("Transfer-Encoding")) {
        res.set_header("Connection", "close");
        Reply(res, 411, "send the body with a Content-Length");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.has_header("Content-Length")) {
        const std::string len = req.get_header_value("Content-Length");
        if (len.size() > 9 || std::strtoull(len.c_str(), nullptr, 10) > max) {
          res.set_header("Connection", "close");
          Reply(res, 413, "body too large");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    svr->set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
    svr->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      const char* text = res.status == 413 ? "body too large" : res.status == 404 ? "not found" : "bad request";
      Reply(res, res.status, text);
      return httplib::Server::HandlerResponse::Handled;
    }));
    svr->set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string why = "unknown";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
      }
      {
        std::lock_guard lock(log_mu);
        std::fprintf(log, "error: %s\n", Printable(why).c_str());
      }
      Reply(res, 500, "internal error");
    });
    const std::string base = kBase;
    svr->Post(base + "/login", [this](const httplib::Request& q, httplib::Response& r) { Login(q, r); });
    svr->Post(base + "/score", [this](const httplib::Request& q, httplib::Response& r) { Submit(q, r); });
    svr->Get(base + R"(/score/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { List(q, r); });
  }

  ServerConfig config;
  std::unique_ptr<Storage> storage;
  std::FILE* log;
  std::mutex log_mu;
  TopList top;
  RateLimiter login_limit;
  RateLimiter submit_limit;
  WorkerPool password_checks;
  std::string dummy_hash;
  std::unique_ptr<httplib::SSLServer> svr;
  int port = 0;
};

ScoreServer::ScoreServer(ServerConfig config, std::unique_ptr<Storage> storage, std::FILE* log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(storage), log)) {}

ScoreServer::~ScoreServer() = default;

bool ScoreServer::Bind(std::string* error) {
  Impl& m = *impl_;
  if (!InitCrypto()) {
    *error = "libsodium failed to start";
    return false;
  }
  try {
    m.top.Load(*m.storage);
    m.dummy_hash = HashPassword(NewToken());
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  m.svr = std::make_unique<httplib::SSLServer>(m.config.cert_path.c_str(), m.config.key_path.c_str());
  if (!m.svr->is_valid()) {
    *error = "cannot load the certificate " + m.config.cert_path + " or the key " + m.config.key_path;
    return false;
  }
  SSL_CTX_set_min_proto_version(m.svr->ssl_context(), TLS1_2_VERSION);
  m.Routes();
  if (m.config.port == 0) {
    m.port = m.svr->bind_to_any_port(m.config.host);
    if (m.port <= 0) {
      *error = "cannot listen on " + m.config.host;
      return false;
    }
  } else {
    if (!m.svr->bind_to_port(m.config.host, m.config.port)) {
      *error = "cannot listen on " + m.config.host + ":" + std::to_string(m.config.port);
      return false;
    }
    m.port = m.config.port;
  }
  return true;
}

int ScoreServer::port() const { return impl_->port; }

bool ScoreServer::Run() { return impl_->svr->listen_after_bind(); }

void ScoreServer::Stop() {
  if (impl_->svr) impl_->svr->stop();
}

}  // namespace quelar::server
