// AutoScanManager: the monitoring state, its timer loop and the operations the API calls.
//
// Everything lives in memory; each start begins disabled, at 5 minutes, with no
// last scan and a count of 0.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "autoscan/cycle.hpp"
#include "autoscan/guarded.hpp"
#include "autoscan/status.hpp"
#include "db/database.hpp"

namespace tarvo::scanner { class Scanner; }

namespace tarvo::autoscan {

class StopSignal;

class AutoScanManager : public std::enable_shared_from_this<AutoScanManager> {
 public:
  static constexpr std::chrono::seconds kTickPeriod{60};

  // The service's form: scans with the shared Scanner, ticks every 60 s, system clock.
  AutoScanManager(std::shared_ptr<db::Database> db, std::shared_ptr<scanner::Scanner> scanner);
  // Any scan source, loop period and clock (tests run the real loop with these).
  AutoScanManager(std::shared_ptr<db::Database> db, ScanSource scan,
                  std::chrono::steady_clock::duration period = kTickPeriod, Clock clock = system_now);
  ~AutoScanManager();

  // Spawns the loop task on a strand of `ex` (which may be run by several threads);
  // called once. The task keeps the manager alive.
  void start_auto_scan_loop(const boost::asio::any_io_executor& ex);
  // Raises the stop signal; the loop ends at once unless a cycle is running, then after it.
  void stop_auto_scan_loop();

  // Cycles in a row a device may be missed before it has left (1, the default:
  // the first miss). Set before the loop starts.
  void set_departure_misses(std::uint32_t n) { state_.departure_misses = n == 0 ? 1 : n; }
  std::uint32_t departure_misses() const { return state_.departure_misses; }

  void enable_auto_scan(std::uint32_t interval_minutes);
  void disable_auto_scan();
  model::AutoScanStatus get_auto_scan_status() const;
  // Runs one cycle whatever `enabled` says and answers the status after it. The cycle
  // runs as its own task, so it finishes even when the caller goes away. While a
  // cycle runs (the timer's or another request's), the request waits for that one
  // instead of starting a second beside it.
  boost::asio::awaitable<model::AutoScanStatus> scan_now();

 private:
  static boost::asio::awaitable<void> loop(std::shared_ptr<AutoScanManager> self, std::shared_ptr<StopSignal> stop);
  boost::asio::awaitable<void> cycle();
  static boost::asio::awaitable<void> detached_cycle(std::shared_ptr<AutoScanManager> self);
  // Starts a cycle unless one runs, and waits for the running one to end.
  boost::asio::awaitable<void> one_cycle();
  void cycle_ended();

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<scanner::Scanner> scanner_;
  ScanSource scan_;
  std::chrono::steady_clock::duration period_;
  Clock clock_;

  std::shared_ptr<Guarded<bool>> enabled_ = std::make_shared<Guarded<bool>>(false);
  std::shared_ptr<Guarded<std::uint32_t>> interval_minutes_ = std::make_shared<Guarded<std::uint32_t>>(5);
  CycleState state_;  // last_scan, total_scans, known_devices and their miss counts

  // The cycle under way, if any: the channels of those waiting for its end. A
  // cycle reads the known set, writes events and alerts and stores the set, so
  // two at once would both take the same device for new.
  struct RunningCycle;
  std::mutex cycle_mutex_;
  std::shared_ptr<RunningCycle> running_;

  // The sender side of the stop signal; the loop holds the receiver.
  std::mutex stop_mutex_;
  std::shared_ptr<StopSignal> stop_;
  bool stop_requested_ = false;
};

// The scan source of the service: the Scanner's whole discovery pipeline.
ScanSource scanner_scan_source(std::shared_ptr<scanner::Scanner> scanner);

}  // namespace tarvo::autoscan
