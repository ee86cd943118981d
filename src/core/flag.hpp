// A shared flag: many readers or one writer, each access one short lock period.
#pragma once
#include <mutex>
#include <shared_mutex>

namespace tarvo::core {

class SharedFlag {
 public:
  explicit SharedFlag(bool v = false) : value_(v) {}
  bool get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(bool v) {
    std::unique_lock lock(mutex_);
    value_ = v;
  }
  // Sets the flag when it is clear; false when it was already set.
  bool test_and_set() {
    std::unique_lock lock(mutex_);
    if (value_) return false;
    value_ = true;
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  bool value_;
};

}  // namespace tarvo::core
