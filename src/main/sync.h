// Locks that remember a failure of their holder.
//
// When code fails (throws) while it holds one of these locks, the guarded
// value may be half changed: the lock is then marked poisoned and every later
// `lock()` answers nothing, so that the caller answers its fixed message and
// the program goes on instead of acting on a damaged record.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace corvalen {

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Lets the lock go before the end of the scope.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value under the lock, or nothing when the lock is poisoned (it is
  // then released at once).
  std::optional<Lock> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Lock(this);
  }

  // Marks the lock as if a holder had failed; used by tests of the answers
  // to a poisoned lock.
  void poison() {
    std::lock_guard guard(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace corvalen
