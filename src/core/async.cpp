#include "core/async.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvo::core {
namespace {

class BlockingPool {
 public:
  void submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    // Not enough idle threads for what is queued: grow.
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) return;  // idle long enough: give the thread back
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  size_t idle_ = 0;
};

BlockingPool& pool() {
  static auto* p = new BlockingPool();  // never destroyed: detached threads may still use it
  return *p;
}

}  // namespace

void run_on_blocking_pool(std::move_only_function<void()> job) { pool().submit(std::move(job)); }

}  // namespace tarvo::core
