#include "admin.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <thread>

namespace quelar::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

HttpResponse Plain(int status, const char* text) {
  HttpResponse r;
  r.status = status;
  r.body = text;
  return r;
}

}  // namespace

struct AdminListener::Impl {
  explicit Impl(PathHandler h) : handler(std::move(h)) {}

  void Accept();

  // In this order: exchanges that the loop still holds when it goes count themselves out of `open`.
  PathHandler handler;
  std::atomic<std::size_t> open{0};
  net::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer retry{ioc};
  std::thread thread;
};

namespace {

class AdminExchange : public std::enable_shared_from_this<AdminExchange> {
 public:
  AdminExchange(AdminListener::Impl& admin, tcp::socket socket) : admin_(admin), stream_(std::move(socket)) {}
  ~AdminExchange() { --admin_.open; }

  void Start() {
    // One deadline for the whole exchange: reading the request, waiting for the answer, writing it.
    stream_.expires_after(AdminListener::kExchangeTimeout);
    parser_.header_limit(AdminListener::kMaxHeaderBytes);
    parser_.body_limit(0);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(const error_code& ec) {
    if (ec == http::error::header_limit) return Answer(Plain(431, "header too large\n"));
    if (ec == http::error::body_limit) return Answer(Plain(413, "no body here\n"));
    if (ec) return Close();
    const auto& req = parser_.get();
    if (req.method() != http::verb::get) return Answer(Plain(405, "GET only\n"));
    std::string_view target(req.target().data(), req.target().size());
    std::string path(target.substr(0, target.find('?')));
    // The answer may come from another thread; it is written on this listener's own.
    std::weak_ptr<AdminExchange> weak = shared_from_this();
    auto& ioc = admin_.ioc;
    admin_.handler(path, [weak, &ioc](HttpResponse r) {
      net::post(ioc, [weak, r = std::move(r)]() mutable {
        if (auto self = weak.lock()) self->Answer(std::move(r));
      });
    });
    // A read kept pending holds the exchange until it is answered, and ends it at the deadline
    // (or when the client goes) if it never is.
    stream_.async_read_some(net::buffer(spare_), [self = shared_from_this()](const error_code&, std::size_t) {
      if (!self->answered_) self->Close();
    });
  }

  void Answer(HttpResponse r) {
    if (answered_) return;
    answered_ = true;
    res_.result(static_cast<unsigned>(r.status));
    res_.set(http::field::content_type, r.content_type);
    res_.set(http::field::cache_control, "no-store");
    for (auto& [name, value] : r.headers) res_.set(name, value);
    res_.body() = std::move(r.body);
    res_.keep_alive(false);
    res_.prepare_payload();
    http::async_write(stream_, res_, [self = shared_from_this()](const error_code&, std::size_t) { self->Close(); });
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  AdminListener::Impl& admin_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{AdminListener::kMaxHeaderBytes};
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> res_;
  char spare_[1];
  bool answered_ = false;
};

}  // namespace

void AdminListener::Impl::Accept() {
  acceptor->async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin on the error.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](const error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    // Past the limit a connection is closed unread: monitoring retries, and nobody can make the
    // listener hold more than a few.
    if (open.load() >= kMaxConnections) {
      error_code ignored;
      socket.close(ignored);
    } else {
      ++open;
      std::make_shared<AdminExchange>(*this, std::move(socket))->Start();
    }
    Accept();
  });
}

AdminListener::AdminListener(PathHandler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

AdminListener::~AdminListener() { Stop(); }

bool AdminListener::Bind(const std::string& host, int port, std::string* error) {
  error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) {
    *error = "--admin-listen needs an IP address, not '" + host + "'";
    return false;
  }
  Impl& m = *impl_;
  m.acceptor.emplace(m.ioc);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  m.acceptor->open(endpoint.protocol(), ec);
  if (!ec) m.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor->bind(endpoint, ec);
  if (!ec) m.acceptor->listen(64, ec);
  if (ec) {
    *error = "cannot listen for the admin on " + host + ":" + std::to_string(port) + ": " + ec.message();
    m.acceptor.reset();
    return false;
  }
  return true;
}

int AdminListener::port() const { return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0; }

void AdminListener::Start() {
  Impl& m = *impl_;
  if (!m.acceptor || m.thread.joinable()) return;
  m.Accept();
  m.thread = std::thread([&m] { m.ioc.run(); });
}

void AdminListener::Stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  net::post(m.ioc, [&m] {
    error_code ignored;
    if (m.acceptor) m.acceptor->close(ignored);
  });
  m.ioc.stop();
  m.thread.join();
}

}  // namespace quelar::server
