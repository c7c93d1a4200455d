// Error values in the game's style: a function that can fail returns an Error (or a Result<T>),
// and a caller tests it like a flag. A default-constructed Error means success.
#pragma once

#include <string>
#include <utility>

namespace quelar {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

  // True when the operation failed.
  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

template <typename T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose, like returning a value
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}
};

}  // namespace quelar
