// Slows password guessing: failed sign-ins are counted per client address and
// across all of them; past a few in a row, the next attempts wait, longer each
// time. A pure rule over an injected clock; the caller logs and answers.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tarvo::access {

struct ThrottleConfig {
  unsigned free_failures = 5;           // failures in a row before the first wait
  std::chrono::seconds base_wait{30};   // the first wait; each further failure doubles it
  std::chrono::seconds max_wait{900};
  // Failures in a row across every address (no success between them) before all
  // addresses wait, so many addresses gain an attacker nothing.
  unsigned global_free_failures = 50;
  // An address quiet this long (or the service, for the global count) starts afresh.
  std::chrono::seconds forget_after{3600};
  std::size_t max_addresses = 10000;  // beyond this, the oldest entries are dropped
};

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SignInThrottle(ThrottleConfig c = {}) : config_(c) {}

  // How long `address` must still wait before its password is checked; zero: now.
  std::chrono::seconds wait(const std::string& address, Clock::time_point now);

  struct Failure {
    std::chrono::seconds wait{0};  // what the next attempt must wait (zero: none yet)
    bool address_episode = false;  // this address has just started waiting: warn once
    bool global_episode = false;   // every address has just started waiting: warn once
  };
  Failure record_failure(const std::string& address, Clock::time_point now);
  // A right password ends the address's count and the global one.
  void record_success(const std::string& address);

  const ThrottleConfig& config() const { return config_; }
  std::size_t tracked_addresses() {
    std::lock_guard lock(mutex_);
    return by_address_.size();
  }

 private:
  struct Count {
    unsigned failures = 0;
    Clock::time_point last_failure{};
    Clock::time_point blocked_until{};
    bool warned = false;
  };
  std::chrono::seconds wait_for(unsigned failures, unsigned free) const;
  void forget_old(Clock::time_point now);

  ThrottleConfig config_;
  std::mutex mutex_;
  std::map<std::string, Count, std::less<>> by_address_;
  Count global_;
};

// Whole seconds for a Retry-After header: rounded up, at least 1.
long long retry_after_seconds(std::chrono::steady_clock::duration d);

}  // namespace tarvo::access
