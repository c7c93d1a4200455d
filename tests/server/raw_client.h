// A client that says exactly the bytes a test gives it, as an attacker's would: a TCP connection
// from a chosen loopback address (127.0.0.2 and up are other clients to the server), with or
// without TLS 1.3 on top, blocking calls bounded by socket timeouts.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace quelar::server::testing {

class RawClient {
 public:
  RawClient() = default;
  RawClient(RawClient&& o) noexcept { *this = std::move(o); }
  RawClient& operator=(RawClient&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(ssl_, o.ssl_);
    std::swap(ctx_, o.ctx_);
    return *this;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { Close(); }

  // Connects from `source` to 127.0.0.1:port; with a CA file, also completes a TLS handshake that
  // trusts only that CA and allows at most `max_tls` (TLS1_3_VERSION unless a test asks for less).
  bool Connect(int port, const std::string& source, const std::string& ca_file = "", int max_tls = TLS1_3_VERSION) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    SetTimeout(std::chrono::seconds(5));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (ca_file.empty()) return true;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx_, max_tls);
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    if (SSL_connect(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }

  void SetTimeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  // False once the connection is gone (or a send timed out).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                   : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  enum class End { kClosed, kTimedOut };
  // Reads until the server ends the connection (a close or a reset) or `wait` passes; what was
  // read goes to `*out`.
  End ReadUntilClosed(std::chrono::milliseconds wait, std::string* out = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      SetTimeout(std::max(left, std::chrono::milliseconds(1)));
      errno = 0;
      int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n > 0) {
        if (out) out->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      bool timed_out = ssl_ ? SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ : (errno == EAGAIN || errno == EWOULDBLOCK);
      ERR_clear_error();
      if (!timed_out) return End::kClosed;
    }
    return End::kTimedOut;
  }

  // Reads one answer that carries a Content-Length: its status line, headers and body.
  std::string ReadResponse(std::chrono::milliseconds wait) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = got.find("Content-Length: ");
        std::size_t len = cl == std::string::npos || cl > end ? 0 : std::stoul(got.substr(cl + 16));
        if (got.size() >= end + 4 + len) return got.substr(0, end + 4 + len);
      }
      int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) {
        ERR_clear_error();
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // True once the server has closed or reset the connection; does not wait. Over TLS whatever
  // the server sent (its session tickets) is read and dropped on the way.
  bool ClosedByServer() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    bool closed;
    if (ssl_) {
      char buf[256];
      int n;
      while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) {
      }
      closed = SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ;
      ERR_clear_error();
    } else {
      char byte;
      ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::fcntl(fd_, F_SETFL, flags);
    return closed;
  }

  void Close() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = -1;
  }

  SSL* ssl() const { return ssl_; }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
};

// The HTTP status at the start of an answer, or 0.
inline int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The body of an answer (what follows the blank line).
inline std::string BodyOf(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace quelar::server::testing
