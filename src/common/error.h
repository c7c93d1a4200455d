// Error values in the game's style: a function that can fail returns an Error (or a Result<T>),
// and a caller tests it like a flag. A default-constructed Error means success. Neither may be
// dropped unseen: a caller that has nothing to do with a failure says so with a cast to void and
// a comment saying why.
#pragma once

#include <string>
#include <utility>

namespace quelar {

class [[nodiscard]] Error {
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
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose, like returning a value
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}
};

}  // namespace quelar
