// A value or a French message: the shape of every native answer.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace corvalen {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <typename T>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}                    // NOLINT: implicit by design
  Outcome(Failure failure) : error_(std::move(failure.message)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// For operations that answer only success or a message.
struct Done {};
using Status = Outcome<Done>;
inline Status success() { return Done{}; }

}  // namespace corvalen
