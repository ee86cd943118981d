// Guarded<T>: one value behind a reader-writer lock, each access one short lock period.
//
// Callers copy out or write in; nothing holds the lock across a suspension point,
// and no operation needs two of these at once.
#pragma once
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tarvo::autoscan {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::unique_lock lock(mutex_);
    value_ = std::move(v);
  }
  // Changes the value in place under the write lock; fn must not block.
  template <class F>
  void update(F&& fn) {
    std::unique_lock lock(mutex_);
    fn(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace tarvo::autoscan
