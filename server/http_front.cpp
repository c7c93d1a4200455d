#include "http_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace quelar::server {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// How long a connection may take to end after its last answer: the TLS goodbye both ways, then,
// after a refusal, whatever the client still sends is read and dropped (up to kLingerBytes).
// Closing a socket with unread bytes resets it, and a reset can destroy the answer before the
// client reads it. While the server stops, the goodbye gets less time.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kStoppingLingerTime = std::chrono::milliseconds(100);
constexpr std::size_t kLingerBytes = 64 * 1024;
constexpr std::size_t kFirstRead = 4096;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kListenBacklog = 1024;

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

std::string OpensslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// TLS 1.3 only: both ends are ours, and 1.3 has neither renegotiation nor weak suites.
std::shared_ptr<ssl::context> MakeTlsContext(const std::string& cert_path, const std::string& key_path,
                                             std::string* error) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // An idle connection gives its record buffers back; thousands of keep-alive clients add up.
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
  // One resumption ticket per handshake instead of two: the game keeps its connection open.
  SSL_CTX_set_num_tickets(c, 1);
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(c, cert_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(c, key_path.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(c) != 1) {
    *error = "cannot load the certificate " + cert_path + " or the key " + key_path + ": " + OpensslError();
    return nullptr;
  }
  return ctx;
}

bool IsParseError(const error_code& ec) {
  static const auto& category = http::make_error_code(http::error::bad_method).category();
  return ec.category() == category && ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}

using Parser = http::request_parser<http::string_body>;

struct Refusal {
  int status;
  const char* why;
};

// What the front refuses once a header block is read (`ec` is what reading it gave), before any
// byte of the body is buffered.
// The bounds of a route's body, when it has its own.
const RouteBody* BodyOf(const FrontLimits& limits, const http::request<http::string_body>& req) {
  auto target = View(req.target());
  target = target.substr(0, target.find('?'));
  for (const auto& route : limits.route_bodies)
    if (View(req.method_string()) == route.method && target == route.path) return &route;
  return nullptr;
}

// What the parser may take before the route is known; HeaderRefusal holds each route to its own.
std::uint64_t LargestBody(const FrontLimits& limits) {
  std::size_t most = limits.max_body_bytes;
  for (const auto& route : limits.route_bodies) most = std::max(most, route.max_bytes);
  return most;
}

std::optional<Refusal> HeaderRefusal(const Parser& parser, const error_code& ec, const FrontLimits& limits) {
  if (ec == http::error::header_limit) return Refusal{431, "header too large"};
  if (ec == http::error::body_limit) return Refusal{413, "body too large"};
  if (IsParseError(ec)) return Refusal{400, "bad request"};
  const auto& req = parser.get();
  // Chunked bodies have no length to check before reading them, and compressed ones can grow
  // without bound once inflated; the game sends neither.
  if (req.count(http::field::transfer_encoding) > 0) return Refusal{411, "send the body with a Content-Length"};
  if (req.count(http::field::content_encoding) > 0) return Refusal{415, "compressed bodies are not accepted"};
  // A request without a length has no body, which is all a GET, a HEAD or a DELETE needs; any
  // other method must say how long its body is.
  const auto method = req.method();
  const RouteBody* route = BodyOf(limits, req);
  if (!parser.content_length() && method != http::verb::get && method != http::verb::head &&
      method != http::verb::delete_ && !(route && route->length_optional))
    return Refusal{411, "send the body with a Content-Length"};
  if (parser.content_length() && *parser.content_length() > (route ? route->max_bytes : limits.max_body_bytes))
    return Refusal{413, "body too large"};
  return std::nullopt;
}

http::response<http::string_body> MakeResponse(HttpResponse r, unsigned version, bool keep_alive) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(r.status));
  res.set(http::field::content_type, r.content_type);
  // A refusal is about this request only; no cache or proxy may answer another with it.
  if (r.status >= 400) res.set(http::field::cache_control, "no-store");
  for (auto& [name, value] : r.headers) res.set(name, value);
  res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  // A 304 describes the body the client already has; a length or type of its own would not.
  if (r.status == 304) {
    res.erase(http::field::content_length);
    res.erase(http::field::content_type);
  }
  return res;
}

// The X-Forwarded-For values, read only when some proxy is trusted.
std::vector<std::string_view> ForwardedFor(const http::request<http::string_body>& req,
                                           const std::vector<Cidr>& trusted) {
  std::vector<std::string_view> out;
  if (trusted.empty()) return out;
  auto range = req.equal_range("X-Forwarded-For");
  for (auto it = range.first; it != range.second; ++it) out.push_back(View(it->value()));
  return out;
}

class ClientConnection;

// One thread and its event loop, and the connections it runs. The list outlives the loop, since
// connections that the loop still holds when it goes leave the list as they die.
struct Loop {
  std::mutex mu;
  std::list<std::weak_ptr<ClientConnection>> connections;
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(ioc);
};

}  // namespace

std::vector<std::string_view> HttpRequest::Headers(std::string_view name) const {
  auto& fields = *static_cast<const http::fields*>(fields_);
  std::vector<std::string_view> out;
  auto range = fields.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) out.push_back(View(it->value()));
  return out;
}

struct HttpFront::Impl {
  Impl(FrontLimits l, std::vector<Cidr> t, Handler h, Log& lg, Metrics* mx)
      : limits(l), trusted(std::move(t)), handler(std::move(h)), log(lg), metrics(mx) {
    int n = limits.threads > 0 ? limits.threads : static_cast<int>(std::thread::hardware_concurrency());
    n = std::max(1, n);
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>());
    acceptor.emplace(loops[0]->ioc);
    pause_timer.emplace(loops[0]->ioc);
    grace_timer.emplace(loops[0]->ioc);
  }

  std::shared_ptr<ssl::context> Tls() {
    std::lock_guard lock(tls_mu);
    return tls;
  }

  void Accept();
  void OnAccept(const error_code& ec, tcp::socket socket, Loop& loop);
  bool Admit(const IpAddress& peer, std::string* counted_key);
  void Release(const std::string& counted_key);
  void BeginShutdown();
  void StopLoops();

  const FrontLimits limits;
  const std::vector<Cidr> trusted;
  const Handler handler;
  Log& log;
  Metrics* metrics;
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> pause_timer;
  std::optional<net::steady_timer> grace_timer;
  std::size_t next_loop = 0;
  int bound_port = 0;

  std::mutex tls_mu;
  std::shared_ptr<ssl::context> tls;

  std::mutex state_mu;
  bool bound = false;
  bool running = false;
  std::atomic<bool> stopping{false};

  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> large_bodies{0};
  std::mutex address_mu;
  std::unordered_map<std::string, std::size_t> per_address;
};

namespace {

// One connection, always run by the thread of its loop. Its deadline lives in one timer that is
// moved later lazily: a new, later deadline is only noted, and the timer, when it fires early,
// waits again for the rest; only an earlier deadline re-arms it.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  ClientConnection(HttpFront::Impl& front, Loop& loop, tcp::socket socket, IpAddress peer, std::string counted_key)
      : front_(front),
        loop_(loop),
        socket_(std::move(socket)),
        timer_(loop.ioc),
        peer_(peer),
        counted_key_(std::move(counted_key)),
        buffer_(front.limits.max_header_bytes + front.limits.max_body_bytes + kFirstRead) {}

  ~ClientConnection() {
    ReleaseLarge();
    {
      std::lock_guard lock(loop_.mu);
      if (registered_) loop_.connections.erase(self_in_loop_);
    }
    front_.Release(counted_key_);
  }

  void Start() {
    {
      std::lock_guard lock(loop_.mu);
      self_in_loop_ = loop_.connections.insert(loop_.connections.end(), weak_from_this());
      registered_ = true;
    }
    if (front_.stopping) return Close();
    state_ = State::kWaitTls;
    SetDeadline(Clock::now() + front_.limits.handshake_timeout);
    // The TLS machinery (some 70 KB a connection) is only built once the client sends something,
    // so that connections that never do cost next to nothing until they time out.
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& ec) { self->OnReadable(ec); });
  }

  // Stop serving: what is idle or not yet a whole request ends now; a request already received
  // gets its answer, with the connection closed after it. A request still arriving is not one the
  // server can act on yet; its client sees the connection end and may send it again.
  void Shutdown() {
    switch (state_) {
      case State::kNew:
      case State::kWaitTls:
      case State::kHandshake:
      case State::kIdle:
      case State::kHeader:
      case State::kBody:
      case State::kClosing:
        return Close();
      default:
        return;
    }
  }

  void Deliver(HttpResponse r) {
    ReleaseLarge();
    auto took = Clock::now() - request_started_;
    front_.log.Request(client_text_, method_, path_, r.status, took);
    if (front_.metrics) front_.metrics->Observe(method_, path_, r.status, took);
    if (state_ == State::kClosed) return;
    bool keep_alive = keep_alive_ && r.status < 400 && !front_.stopping;
    lingering_ = r.status >= 400;
    response_.emplace(MakeResponse(std::move(r), version_, keep_alive));
    auto& res = *response_;
    state_ = State::kWriting;
    SetDeadline(Clock::now() + front_.limits.request_timeout);
    http::async_write(*tls_, res,
                      [self = shared_from_this()](const error_code& ec, std::size_t) { self->OnWrite(ec); });
  }

 private:
  enum class State { kNew, kWaitTls, kHandshake, kIdle, kHeader, kBody, kHandling, kWriting, kClosing, kClosed };

  tcp::socket& Socket() { return tls_ ? beast::get_lowest_layer(*tls_) : socket_; }

  void OnReadable(const error_code& ec) {
    if (ec || state_ == State::kClosed) return Close();
    tls_.emplace(std::move(socket_), *(tls_context_ = front_.Tls()));
    state_ = State::kHandshake;
    tls_->async_handshake(ssl::stream_base::server,
                          [self = shared_from_this()](const error_code& e) { self->OnHandshake(e); });
  }

  void OnHandshake(const error_code& ec) {
    if (ec || state_ == State::kClosed) return Close();
    ReadRequest();
  }

  void ReadRequest() {
    if (front_.stopping) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(front_.limits.max_header_bytes));
    parser_->body_limit(LargestBody(front_.limits));
    method_ = "-";
    path_ = "-";
    if (buffer_.size() > 0) return BeginRequest();  // the next request came with the last one
    state_ = State::kIdle;
    SetDeadline(Clock::now() + front_.limits.idle_timeout);
    std::size_t room = std::min(kFirstRead, buffer_.max_size() - buffer_.size());
    tls_->async_read_some(buffer_.prepare(room), [self = shared_from_this()](const error_code& e, std::size_t n) {
      if (e || self->state_ == State::kClosed) return self->Close();
      self->buffer_.commit(n);
      self->BeginRequest();
    });
  }

  // From the first byte of a request on, the whole of it must arrive within the request timeout.
  void BeginRequest() {
    state_ = State::kHeader;
    request_started_ = Clock::now();
    SetDeadline(request_started_ + front_.limits.request_timeout);
    http::async_read_header(*tls_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& e, std::size_t) { self->OnHeader(e); });
  }

  void OnHeader(const error_code& ec) {
    if (state_ == State::kClosed) return;
    auto& req = parser_->get();
    if (!ec || ec == http::error::body_limit) {
      method_ = Printable(View(req.method_string()), 16);
      auto target = View(req.target());
      path_ = Printable(target.substr(0, target.find('?')));
      version_ = req.version();
      client_ = ClientAddress(peer_, TrustedHeaders(req), front_.trusted);
      client_text_ = client_.to_string();
    }
    if (ec && ec != http::error::body_limit && !IsParseError(ec)) return Close();
    if (auto refusal = HeaderRefusal(*parser_, ec, front_.limits)) return Refuse(refusal->status, refusal->why);
    if (const RouteBody* route = BodyOf(front_.limits, req)) SetDeadline(request_started_ + route->timeout);
    if (parser_->content_length() && *parser_->content_length() > front_.limits.max_body_bytes) {
      if (front_.large_bodies.fetch_add(1) >= front_.limits.max_large_bodies) {
        front_.large_bodies.fetch_sub(1);
        keep_alive_ = false;
        HttpResponse busy;
        busy.status = 503;
        busy.body = "busy, try again\n";
        busy.headers.emplace_back("Retry-After", "5");
        return Deliver(std::move(busy));
      }
      large_ = true;
    }
    keep_alive_ = req.keep_alive();
    if (parser_->is_done()) return Dispatch();
    state_ = State::kBody;
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      interim_.emplace(http::status::continue_, version_);
      return http::async_write(*tls_, *interim_, [self = shared_from_this()](const error_code& e, std::size_t) {
        if (e || self->state_ == State::kClosed) return self->Close();
        self->ReadBody();
      });
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(*tls_, buffer_, *parser_, [self = shared_from_this()](const error_code& e, std::size_t) {
      if (self->state_ == State::kClosed) return;
      if (e == http::error::body_limit) return self->Refuse(413, "body too large");
      if (IsParseError(e)) return self->Refuse(400, "bad request");
      if (e) return self->Close();
      self->Dispatch();
    });
  }

  std::vector<std::string_view> TrustedHeaders(const http::request<http::string_body>& req) const {
    return ForwardedFor(req, front_.trusted);
  }

  void Dispatch() {
    state_ = State::kHandling;
    auto& req = parser_->get();
    auto target = View(req.target());
    HttpRequest request(View(req.method_string()), target.substr(0, target.find('?')), req.body(), client_,
                        static_cast<const http::fields*>(&req));
    front_.handler(request, [self = shared_from_this()](HttpResponse r) {
      if (self->loop_.ioc.get_executor().running_in_this_thread()) return self->Deliver(std::move(r));
      net::post(self->loop_.ioc, [self, r = std::move(r)]() mutable { self->Deliver(std::move(r)); });
    });
  }

  void Refuse(int status, const char* why) {
    keep_alive_ = false;
    HttpResponse r;
    r.status = status;
    r.body = std::string(why) + "\n";
    Deliver(std::move(r));
  }

  void OnWrite(const error_code& ec) {
    if (ec || state_ == State::kClosed) return Close();
    if (response_->keep_alive()) {
      response_.reset();
      return ReadRequest();
    }
    // The last answer: end TLS with its goodbye, so that the client sees a clean end, not a cut.
    state_ = State::kClosing;
    SetDeadline(Clock::now() + std::min<Clock::duration>(front_.stopping ? kStoppingLingerTime : kLingerTime,
                                                         front_.limits.request_timeout));
    tls_->async_shutdown([self = shared_from_this()](const error_code&) {
      if (self->state_ == State::kClosed) return;
      if (!self->lingering_ || self->front_.stopping) return self->Close();
      error_code ignored;
      self->Socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->buffer_.clear();
      self->Drain();
    });
  }

  void Drain() {
    Socket().async_read_some(buffer_.prepare(kFirstRead),
                             [self = shared_from_this()](const error_code& e, std::size_t n) {
                               self->drained_ += n;
                               if (e || self->state_ == State::kClosed || self->drained_ >= kLingerBytes)
                                 return self->Close();
                               self->Drain();
                             });
  }

  void SetDeadline(Clock::time_point t) {
    deadline_ = t;
    if (!timer_waiting_ || t < timer_.expiry()) {
      timer_.expires_at(t);
      Wait();
    }
  }

  void Wait() {
    timer_waiting_ = true;
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](const error_code& ec) {
      self->OnTimer(ec, generation);
    });
  }

  void OnTimer(const error_code& ec, std::uint64_t generation) {
    if (generation != timer_generation_) return;  // a newer wait took this one's place
    timer_waiting_ = false;
    if (ec || state_ == State::kClosed) return;
    if (Clock::now() < deadline_) {
      timer_.expires_at(deadline_);
      return Wait();
    }
    if (state_ != State::kIdle && state_ != State::kClosing)
      front_.log.Warn("slow", "closed a connection that was too slow to send or read");
    Close();
  }

  void ReleaseLarge() {
    if (std::exchange(large_, false)) front_.large_bodies.fetch_sub(1);
  }

  void Close() {
    ReleaseLarge();
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    error_code ignored;
    timer_.cancel();
    Socket().close(ignored);
  }

  HttpFront::Impl& front_;
  Loop& loop_;
  tcp::socket socket_;  // until TLS starts; then inside tls_
  std::shared_ptr<ssl::context> tls_context_;
  std::optional<beast::ssl_stream<tcp::socket>> tls_;
  net::steady_timer timer_;
  Clock::time_point deadline_{};
  bool timer_waiting_ = false;
  bool large_ = false;  // holds a place among the large bodies
  std::uint64_t timer_generation_ = 0;
  const IpAddress peer_;
  IpAddress client_;
  std::string client_text_ = "-";
  const std::string counted_key_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response<http::empty_body>> interim_;
  State state_ = State::kNew;
  bool keep_alive_ = false;
  bool lingering_ = false;
  std::size_t drained_ = 0;
  unsigned version_ = 11;
  std::string method_ = "-";
  std::string path_ = "-";
  Clock::time_point request_started_ = Clock::now();
  bool registered_ = false;
  std::list<std::weak_ptr<ClientConnection>>::iterator self_in_loop_;
};

}  // namespace

void HttpFront::Impl::Accept() {
  Loop& target = *loops[next_loop++ % loops.size()];
  acceptor->async_accept(target.ioc, [this, &target](const error_code& ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket), target);
  });
}

void HttpFront::Impl::OnAccept(const error_code& ec, tcp::socket socket, Loop& loop) {
  if (stopping || !acceptor->is_open()) return;
  if (ec) {
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
        ec.value() == ENFILE) {
      // Out of file descriptors or memory: the connection stays queued in the kernel until some close.
      log.Warn("accept", "cannot accept connections for now: " + ec.message());
      pause_timer->expires_after(kAcceptPause);
      pause_timer->async_wait([this](const error_code& e) {
        if (!e && !stopping) Accept();
      });
      return;
    }
    return Accept();
  }
  error_code e;
  auto endpoint = socket.remote_endpoint(e);
  std::string counted_key;
  if (!e && Admit(Unmapped(endpoint.address()), &counted_key)) {
    socket.set_option(tcp::no_delay(true), e);
    auto connection = std::make_shared<ClientConnection>(*this, loop, std::move(socket), Unmapped(endpoint.address()),
                                                         std::move(counted_key));
    net::post(loop.ioc, [connection] { connection->Start(); });
  } else {
    socket.close(e);
  }
  Accept();
}

bool HttpFront::Impl::Admit(const IpAddress& peer, std::string* counted_key) {
  if (connections.load() >= limits.max_connections) {
    log.Warn("connections", "refusing connections: " + std::to_string(limits.max_connections) + " are open");
    return false;
  }
  if (!InAny(trusted, peer)) {
    std::string key = ClientKey(peer);
    std::lock_guard lock(address_mu);
    std::size_t& n = per_address[key];
    if (n >= limits.max_connections_per_address) {
      log.Warn("address", "refusing connections from " + key + ": " +
                              std::to_string(limits.max_connections_per_address) + " are open");
      return false;
    }
    ++n;
    *counted_key = std::move(key);
  }
  ++connections;
  return true;
}

void HttpFront::Impl::Release(const std::string& counted_key) {
  if (!counted_key.empty()) {
    std::lock_guard lock(address_mu);
    auto it = per_address.find(counted_key);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }
  if (--connections == 0 && stopping) StopLoops();
}

void HttpFront::Impl::BeginShutdown() {
  net::post(loops[0]->ioc, [this] {
    error_code ignored;
    acceptor->close(ignored);
    pause_timer->cancel();
    grace_timer->expires_after(limits.shutdown_grace);
    grace_timer->async_wait([this](const error_code& ec) {
      if (!ec) StopLoops();
    });
    if (connections.load() == 0) StopLoops();
  });
  for (auto& loop : loops) {
    net::post(loop->ioc, [l = loop.get()] {
      std::vector<std::shared_ptr<ClientConnection>> live;
      {
        std::lock_guard lock(l->mu);
        for (auto& w : l->connections) {
          if (auto s = w.lock()) live.push_back(std::move(s));
        }
      }
      for (auto& s : live) s->Shutdown();
    });
  }
}

void HttpFront::Impl::StopLoops() {
  for (auto& loop : loops) {
    loop->guard.reset();
    loop->ioc.stop();
  }
}

HttpFront::HttpFront(FrontLimits limits, std::vector<Cidr> trusted_proxies, Handler handler, Log& log, Metrics* metrics)
    : impl_(std::make_unique<Impl>(limits, std::move(trusted_proxies), std::move(handler), log, metrics)) {}

std::size_t HttpFront::open_connections() const { return impl_->connections.load(); }

HttpFront::~HttpFront() {
  Impl& m = *impl_;
  // Connections still held by pending handlers die with their loop, while the counts they give
  // back are still there; each loop leaves the list before it goes. The first loop goes first:
  // an accept still pending on it holds a socket made for another loop.
  m.acceptor.reset();
  m.pause_timer.reset();
  m.grace_timer.reset();
  m.StopLoops();
  while (!m.loops.empty()) {
    auto first = std::move(m.loops.front());
    m.loops.erase(m.loops.begin());
    first.reset();
  }
}

bool HttpFront::Bind(const std::string& host, int port, const std::string& cert_path, const std::string& key_path,
                     std::string* error) {
  Impl& m = *impl_;
  auto tls = MakeTlsContext(cert_path, key_path, error);
  if (!tls) return false;
  {
    std::lock_guard lock(m.tls_mu);
    m.tls = std::move(tls);
  }
  error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) {
    *error = "cannot listen on " + host + ": not an IP address";
    return false;
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto fail = [&](const char* what) {
    std::string shown = address.is_v6() ? "[" + host + "]" : host;
    *error = "cannot listen on " + shown + ":" + std::to_string(port) + ": " + what + ": " + ec.message();
    return false;
  };
  m.acceptor->open(endpoint.protocol(), ec);
  if (ec) return fail("open");
  m.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  m.acceptor->bind(endpoint, ec);
  if (ec) return fail("bind");
  m.acceptor->listen(kListenBacklog, ec);
  if (ec) return fail("listen");
  m.bound_port = m.acceptor->local_endpoint(ec).port();

  // Every connection is a descriptor; ask for room for all of them.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    rlim_t want = static_cast<rlim_t>(m.limits.max_connections) + 256;
    if (files.rlim_cur < want) {
      files.rlim_cur = std::min(want, files.rlim_max);
      setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < want) {
      m.log.Line("warning: the open-file limit (" + std::to_string(files.rlim_cur) +
                 ") is lower than --max-connections needs; raise it (LimitNOFILE) or lower --max-connections");
    }
  }
  std::lock_guard lock(m.state_mu);
  m.bound = true;
  return true;
}

int HttpFront::port() const { return impl_->bound_port; }

int HttpFront::threads() const { return static_cast<int>(impl_->loops.size()); }

void HttpFront::Run() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.state_mu);
    if (m.stopping || !m.bound) return;
    m.running = true;
  }
  net::post(m.loops[0]->ioc, [&m] { m.Accept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < m.loops.size(); ++i) threads.emplace_back([&m, i] { m.loops[i]->ioc.run(); });
  m.loops[0]->ioc.run();
  for (auto& t : threads) t.join();
}

void HttpFront::Stop() {
  Impl& m = *impl_;
  std::lock_guard lock(m.state_mu);
  if (m.stopping.exchange(true)) return;
  if (m.running) m.BeginShutdown();
}

bool HttpFront::ReloadTls(const std::string& cert_path, const std::string& key_path, std::string* error) {
  auto tls = MakeTlsContext(cert_path, key_path, error);
  if (!tls) return false;
  std::lock_guard lock(impl_->tls_mu);
  impl_->tls = std::move(tls);
  return true;
}

std::string AnswerInMemory(std::string_view bytes, const IpAddress& peer, const FrontLimits& limits,
                           const std::vector<Cidr>& trusted, const Handler& handler) {
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(LargestBody(limits));
  parser.eager(false);
  error_code ec;
  // Hands the parser what there is: the header block alone first, as a connection reads it.
  auto feed = [&] {
    while (!bytes.empty() && !parser.is_done()) {
      std::size_t n = parser.put(net::buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(n);
      if (ec || n == 0 || (!parser.eager() && parser.is_header_done())) return;
    }
  };
  unsigned version = 11;
  auto refuse = [&](const Refusal& refusal) {
    HttpResponse r;
    r.status = refusal.status;
    r.body = std::string(refusal.why) + "\n";
    std::ostringstream out;
    out << MakeResponse(std::move(r), version, false);
    return out.str();
  };
  feed();
  if (parser.is_header_done()) version = parser.get().version();
  // Without its whole header block, a connection would wait for the rest until its time ran out.
  if (!parser.is_header_done() && (!ec || ec == http::error::need_more)) return {};
  if (auto refusal = HeaderRefusal(parser, ec, limits)) return refuse(*refusal);
  if (ec) return {};
  parser.eager(true);
  feed();
  if (ec == http::error::body_limit) return refuse({413, "body too large"});
  if (IsParseError(ec)) return refuse({400, "bad request"});
  if (!parser.is_done()) return {};
  const auto& req = parser.get();
  auto target = View(req.target());
  IpAddress client = ClientAddress(peer, ForwardedFor(req, trusted), trusted);
  HttpRequest request(View(req.method_string()), target.substr(0, target.find('?')), req.body(), client, &req);
  std::optional<HttpResponse> got;
  handler(request, [&got](HttpResponse r) {
    if (!got) got = std::move(r);
  });
  if (!got) return {};
  const bool keep_alive = req.keep_alive() && got->status < 400;
  std::ostringstream out;
  out << MakeResponse(std::move(*got), version, keep_alive);
  return out.str();
}

}  // namespace quelar::server
