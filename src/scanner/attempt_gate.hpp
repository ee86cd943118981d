// AttemptGate: how many connection attempts of one scan may be in flight, and how
// fast they may start, so a concurrent scan cannot flood a home router.
//
// Used from one executor that runs one handler at a time (the scan's); not
// thread-safe. Waiters are served in arrival order, so attempts start in the
// order they asked.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>

namespace tarvo::scanner {

class AttemptGate {
 public:
  AttemptGate(unsigned in_flight, std::chrono::microseconds spacing);

  // Waits for a free slot, then for the start spacing; the caller owns the slot
  // until release().
  boost::asio::awaitable<void> acquire();
  void release();

  unsigned in_flight() const { return in_flight_; }
  std::chrono::microseconds spacing() const { return spacing_; }

 private:
  unsigned in_flight_;
  unsigned free_;
  std::chrono::microseconds spacing_;
  std::chrono::steady_clock::time_point next_start_{};
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

// Holds one slot for a scope.
class GateSlot {
 public:
  explicit GateSlot(AttemptGate& g) : gate_(g) {}
  ~GateSlot() { gate_.release(); }
  GateSlot(const GateSlot&) = delete;
  GateSlot& operator=(const GateSlot&) = delete;

 private:
  AttemptGate& gate_;
};

}  // namespace tarvo::scanner
