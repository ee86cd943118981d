#include "access/throttle.hpp"

#include <algorithm>

namespace tarvo::access {

namespace {

std::chrono::seconds remaining(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) {
  if (until <= now) return std::chrono::seconds(0);
  return std::chrono::seconds(retry_after_seconds(until - now));
}

}  // namespace

long long retry_after_seconds(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::max<long long>(s, 1);
}

std::chrono::seconds SignInThrottle::wait_for(unsigned failures, unsigned free) const {
  if (failures < free) return std::chrono::seconds(0);
  unsigned doublings = failures - free;
  auto w = config_.base_wait;
  for (unsigned i = 0; i < doublings && w < config_.max_wait; ++i) w *= 2;
  return std::min(w, config_.max_wait);
}

void SignInThrottle::forget_old(Clock::time_point now) {
  if (global_.failures && now - global_.last_failure >= config_.forget_after && now >= global_.blocked_until)
    global_ = {};
  if (by_address_.size() < config_.max_addresses) return;
  std::erase_if(by_address_, [&](const auto& kv) {
    return now - kv.second.last_failure >= config_.forget_after && now >= kv.second.blocked_until;
  });
  // Still full: drop the entries whose last failure is oldest, keeping waits that
  // are running as far as room allows.
  while (by_address_.size() >= config_.max_addresses) {
    auto oldest = std::min_element(by_address_.begin(), by_address_.end(), [](const auto& a, const auto& b) {
      return a.second.last_failure < b.second.last_failure;
    });
    by_address_.erase(oldest);
  }
}

std::chrono::seconds SignInThrottle::wait(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(now);
  auto w = remaining(global_.blocked_until, now);
  if (auto it = by_address_.find(address); it != by_address_.end()) {
    if (now - it->second.last_failure >= config_.forget_after && now >= it->second.blocked_until)
      by_address_.erase(it);
    else
      w = std::max(w, remaining(it->second.blocked_until, now));
  }
  return w;
}

SignInThrottle::Failure SignInThrottle::record_failure(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(now);
  Failure out;
  auto count = [&](Count& c, unsigned free, bool& episode) {
    if (c.failures && now - c.last_failure >= config_.forget_after && now >= c.blocked_until) c = {};
    ++c.failures;
    c.last_failure = now;
    auto w = wait_for(c.failures, free);
    if (w.count() > 0) {
      c.blocked_until = now + w;
      if (!c.warned) episode = true;
      c.warned = true;
    }
    return w;
  };
  auto a = count(by_address_[address], config_.free_failures, out.address_episode);
  auto g = count(global_, config_.global_free_failures, out.global_episode);
  out.wait = std::max(a, g);
  return out;
}

void SignInThrottle::record_success(const std::string& address) {
  std::lock_guard lock(mutex_);
  by_address_.erase(address);
  global_ = {};
}

}  // namespace tarvo::access
