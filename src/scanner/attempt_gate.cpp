#include "scanner/attempt_gate.hpp"

#include <boost/asio.hpp>

#include <algorithm>

namespace tarvo::scanner {

namespace asio = boost::asio;

AttemptGate::AttemptGate(unsigned in_flight, std::chrono::microseconds spacing)
    : in_flight_(std::max(1u, in_flight)), free_(in_flight_), spacing_(spacing) {}

asio::awaitable<void> AttemptGate::acquire() {
  auto ex = co_await asio::this_coro::executor;
  if (free_ > 0) {
    --free_;
  } else {
    // release() hands its slot straight to the first waiter by cancelling its timer.
    auto t = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    waiters_.push_back(t);
    co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  const auto now = std::chrono::steady_clock::now();
  const auto start = std::max(now, next_start_);
  next_start_ = start + spacing_;
  if (start > now) {
    asio::steady_timer t(ex, start);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void AttemptGate::release() {
  if (!waiters_.empty()) {
    auto t = std::move(waiters_.front());
    waiters_.pop_front();
    t->cancel();
  } else {
    ++free_;
  }
}

}  // namespace tarvo::scanner
