#include "autoscan/manager.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/log.hpp"

namespace tarvo::autoscan {

namespace asio = boost::asio;
// Holds its own reference, so the cycle outlives whoever started it.
asio::awaitable<void> AutoScanManager::detached_cycle(std::shared_ptr<AutoScanManager> self) {
  co_await self->cycle();
}

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct AutoScanManager::RunningCycle {
  std::vector<std::shared_ptr<DoneChannel>> waiters;
};

// A watchable boolean: the value itself plus a one-slot channel that wakes the
// loop when it changes. A change sent while the slot is full is not lost, since
// the loop reads the value, not the message.
class StopSignal {
 public:
  explicit StopSignal(const asio::any_io_executor& ex) : channel_(ex, 1) {}
  void raise() {
    value_.store(true);
    channel_.try_send(boost::system::error_code{}, true);
  }
  bool value() const { return value_.load(); }
  asio::awaitable<std::tuple<boost::system::error_code, bool>> changed() {
    return channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  }

 private:
  std::atomic<bool> value_{false};
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> channel_;
};

AutoScanManager::AutoScanManager(std::shared_ptr<db::Database> db, ScanSource scan,
                                 std::chrono::steady_clock::duration period, Clock clock)
    : db_(std::move(db)), scan_(std::move(scan)), period_(period), clock_(std::move(clock)) {}

AutoScanManager::~AutoScanManager() = default;

void AutoScanManager::start_auto_scan_loop(const asio::any_io_executor& ex) {
  // The loop waits for the timer or the stop signal, whichever comes first; the
  // winner cancels the other branch from its own handler, and Asio's cancellation
  // slots are not safe to use from two threads at once. A strand keeps both
  // branches on one thread at a time when `ex` is run by several.
  asio::any_io_executor strand = asio::make_strand(ex);
  auto stop = std::make_shared<StopSignal>(strand);
  bool raised;
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = stop;
    raised = stop_requested_;
  }
  if (raised) stop->raise();
  asio::co_spawn(strand, loop(shared_from_this(), stop), [](std::exception_ptr ep) {
    if (!ep) return;
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      log::error(kModule, "Auto-scan loop failed: {}", e.what());
    }
  });
}

void AutoScanManager::stop_auto_scan_loop() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(stop_mutex_);
    stop_requested_ = true;
    stop = stop_;
  }
  if (stop) stop->raise();
}

void AutoScanManager::enable_auto_scan(std::uint32_t interval_minutes) {
  enabled_->set(true);
  interval_minutes_->set(interval_minutes);
  log::info(kModule, "Auto-scan enabled with {} minute interval", interval_minutes);
}

void AutoScanManager::disable_auto_scan() {
  enabled_->set(false);
  log::info(kModule, "Auto-scan disabled");
}

model::AutoScanStatus AutoScanManager::get_auto_scan_status() const {
  model::AutoScanStatus s;
  s.enabled = enabled_->get();
  s.interval_minutes = interval_minutes_->get();
  s.last_scan = state_.last_scan->get();
  s.total_scans = state_.total_scans->get();
  s.next_scan = next_scan_text(s.enabled, s.interval_minutes, s.last_scan);
  return s;
}

asio::awaitable<void> AutoScanManager::cycle() {
  // A scan that throws is a bug in the scan, not a reason to end the loop or to
  // drop the caller's connection without an answer.
  try {
    co_await run_scan_cycle(db_, scan_, state_, clock_);
  } catch (const std::exception& e) {
    log::error(kModule, "Auto-scan cycle failed: {}", e.what());
  }
}

asio::awaitable<void> AutoScanManager::one_cycle() {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  // The cycle is its own task, joined through this channel: if the caller goes
  // away, only the wait ends; the cycle runs on and records everything. Nothing
  // non-trivial is built inside a co_await expression (g++ 12 may destroy such a
  // temporary twice).
  auto done = std::make_shared<DoneChannel>(ex, 1);
  bool start = false;
  {
    std::lock_guard lock(cycle_mutex_);
    if (!running_) {
      running_ = std::make_shared<RunningCycle>();
      start = true;
    }
    running_->waiters.push_back(done);
  }
  if (start) asio::co_spawn(ex, detached_cycle(self), [self](std::exception_ptr) { self->cycle_ended(); });
  co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
}

void AutoScanManager::cycle_ended() {
  std::shared_ptr<RunningCycle> ended;
  {
    std::lock_guard lock(cycle_mutex_);
    ended = std::move(running_);
  }
  for (auto& w : ended->waiters) w->try_send(boost::system::error_code{});
}

asio::awaitable<model::AutoScanStatus> AutoScanManager::scan_now() {
  auto self = shared_from_this();
  co_await self->one_cycle();
  co_return self->get_auto_scan_status();
}

asio::awaitable<void> AutoScanManager::loop(std::shared_ptr<AutoScanManager> self, std::shared_ptr<StopSignal> stop) {
  using namespace asio::experimental::awaitable_operators;
  auto timer_ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(timer_ex);
  // First tick at once; later ticks keep to the original schedule, so ticks missed
  // during a long cycle arrive straight after it (each still gated below).
  timer.expires_at(std::chrono::steady_clock::now());
  for (;;) {
    if (stop->value()) break;
    auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop->changed());
    if (woke.index() == 1) {
      if (stop->value()) break;
      continue;
    }
    timer.expires_at(timer.expiry() + self->period_);
    if (stop->value()) break;

    if (!self->enabled_->get()) continue;
    const std::uint32_t interval = self->interval_minutes_->get();
    const std::optional<std::string> last = self->state_.last_scan->get();
    if (last) {
      if (auto parsed = core::parse_time(*last)) {
        // Whole minutes, truncated toward zero; a clock set back gives a negative count.
        auto elapsed = std::chrono::duration_cast<std::chrono::minutes>(self->clock_() - parsed->utc).count();
        if (elapsed < static_cast<std::int64_t>(interval)) continue;
      }
    }
    log::info(kModule, "Auto-scan triggered");
    co_await self->one_cycle();
  }
  log::info(kModule, "Auto-scan manager shutting down");
}

}  // namespace tarvo::autoscan
