// The HTTPS front of the score server: TLS 1.3 over TCP and HTTP/1.1 with keep-alive, run by a
// small fixed pool of threads, each with an event loop of its own that serves any number of
// connections, so that a slow or idle client costs a little memory and never a thread.
//
// Nothing a client sends is buffered before it is bounded, in bytes and in time:
//   - a connection must finish its TLS handshake within the handshake timeout;
//   - an idle keep-alive connection is closed after the idle timeout;
//   - a request must arrive whole, from its first byte to its last, within the request timeout;
//   - the header block and the body have fixed limits (431 and 413, decided before the body is
//     read); a body must come with a Content-Length (else 411) and without a Content-Encoding
//     (else 415);
//   - connections are limited in all and per client address (an IPv6 client per /64);
//   - a route may have a larger body bound and more time of its own (RouteBody); requests with
//     such a large body are limited in all (max_large_bodies, else 503).
// Any refusal (status 400 and up) closes its connection after the answer, so that no unread byte
// is ever taken for the next request, and tells caches not to keep it (Cache-Control: no-store). Stop closes idle and
// half-received connections at once, lets requests already received finish for the shutdown grace, then closes the
// rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "metrics.h"
#include "net_address.h"

namespace quelar::server {

// A route whose body has bounds of its own, in place of max_body_bytes and request_timeout.
struct RouteBody {
  std::string method;
  std::string path;
  std::size_t max_bytes = 0;
  std::chrono::milliseconds timeout{10'000};
  bool length_optional = false;  // a request without a Content-Length has no body
};

struct FrontLimits {
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 4 * 1024;
  std::vector<RouteBody> route_bodies;
  // Requests at once whose body is past max_body_bytes (a route's own bound allowed it); more get
  // 503, so that large bodies cannot take all the memory.
  std::size_t max_large_bodies = 32;
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds handshake_timeout{5'000};
  std::chrono::milliseconds idle_timeout{5'000};
  std::chrono::milliseconds shutdown_grace{2'000};
  std::size_t max_connections = 10'000;
  std::size_t max_connections_per_address = 64;  // connections from a trusted proxy count only in all
  int threads = 0;                               // 0: one per processor core
};

// A request as the routes see it; the views are valid until the handler returns.
class HttpRequest {
 public:
  HttpRequest(std::string_view method, std::string_view path, const std::string& body, const IpAddress& client,
              const void* fields)
      : method_(method), path_(path), body_(body), client_(client), fields_(fields) {}

  std::string_view method() const { return method_; }
  std::string_view path() const { return path_; }  // the target without its query
  const std::string& body() const { return body_; }
  const IpAddress& client() const { return client_; }  // after trusted proxies
  // Every value of a header, in the order sent; names are matched without regard to case.
  std::vector<std::string_view> Headers(std::string_view name) const;

 private:
  std::string_view method_;
  std::string_view path_;
  const std::string& body_;
  const IpAddress& client_;
  const void* fields_;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request, once, from any thread; answering after the connection is gone is harmless.
using Respond = std::function<void(HttpResponse)>;
// Runs on a connection's thread and must not block: it answers at once or hands the work on.
using Handler = std::function<void(const HttpRequest&, Respond)>;

class HttpFront {
 public:
  // Every answer is logged and, when `metrics` is given, counted there.
  HttpFront(FrontLimits limits, std::vector<Cidr> trusted_proxies, Handler handler, Log& log,
            Metrics* metrics = nullptr);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Reads the certificate chain and key and binds the address (port 0 picks a free one).
  bool Bind(const std::string& host, int port, const std::string& cert_path, const std::string& key_path,
            std::string* error);
  int port() const;
  int threads() const;
  std::size_t open_connections() const;
  // Serves until Stop, then returns once every connection is done or the grace is over.
  void Run();
  // Safe from any thread at any moment, before Run too (Run then returns at once).
  void Stop();
  // Reads the certificate and key again for new connections; on failure the old ones stay.
  bool ReloadTls(const std::string& cert_path, const std::string& key_path, std::string* error);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads one request from `bytes` as a connection would (the same parser, limits and refusals),
// hands it to `handler`, which must answer before it returns, and gives back the answer as the
// connection would write it: status line, headers and body. Empty when a connection would answer
// nothing: the request is not whole, or the handler did not answer. For tests and fuzzing, which
// want the routes without a network.
std::string AnswerInMemory(std::string_view bytes, const IpAddress& peer, const FrontLimits& limits,
                           const std::vector<Cidr>& trusted, const Handler& handler);

}  // namespace quelar::server
