#include "core/async.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvo::core {
namespace {

// Jobs run in arrival order. Up to `max_threads` threads (0: no limit); a thread
// that stays idle for a while leaves, so an idle process keeps none.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

  void submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    // Not enough idle threads for what is queued: grow, unless at the limit (a
    // busy thread then takes the job when it is done).
    if (max_threads_ != 0 && threads_ >= max_threads_) return;
    ++threads_;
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
        if (!woke) {
          --threads_;
          return;  // idle long enough: give the thread back
        }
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
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  const std::size_t max_threads_;
};

// Never destroyed: detached threads may still use them.
BlockingPool& blocking_pool() {
  static auto* p = new BlockingPool(0);
  return *p;
}
BlockingPool& store_pool() {
  static auto* p = new BlockingPool(2);
  return *p;
}

}  // namespace

void run_on_blocking_pool(std::move_only_function<void()> job) { blocking_pool().submit(std::move(job)); }
void run_on_store_pool(std::move_only_function<void()> job) { store_pool().submit(std::move(job)); }

}  // namespace tarvo::core
