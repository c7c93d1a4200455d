// The operator's listener: plain HTTP on an address the operator names (loopback, or a private
// network the monitoring lives on), off unless asked for. It answers GET only, one request per
// connection, from one thread of its own, so that nothing it does competes with the players'
// front. It is bounded like the front: a few connections at once, a small header block, no body,
// and a deadline for the whole exchange.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http_front.h"

namespace quelar::server {

class AdminListener {
 public:
  static constexpr std::size_t kMaxConnections = 8;
  static constexpr std::size_t kMaxHeaderBytes = 4096;
  static constexpr std::chrono::seconds kExchangeTimeout{5};

  // Gets the path of each GET and answers it through Respond, at once or later from any thread.
  using PathHandler = std::function<void(std::string_view path, Respond respond)>;
  explicit AdminListener(PathHandler handler);
  ~AdminListener();
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  bool Bind(const std::string& host, int port, std::string* error);
  int port() const;
  // Serves on a thread of its own until Stop.
  void Start();
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelar::server
