// One monitoring cycle: scan, compare with the previous cycle's ids, record what
// changed as events and alerts, save every device found, move the counters.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "autoscan/guarded.hpp"
#include "core/time_text.hpp"
#include "db/database.hpp"
#include "model/device.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::autoscan {

// Where a cycle's devices come from: the shared Scanner in the service, a scripted
// list in tests.
using ScanSource = std::function<boost::asio::awaitable<model::ScanResult>()>;
// The wall clock a cycle stamps times with and the loop measures elapsed time by.
using Clock = std::function<core::SysTime()>;
core::SysTime system_now();

// The monitoring members a cycle reads and writes; each shared with the manager.
struct CycleState {
  std::shared_ptr<Guarded<std::optional<std::string>>> last_scan =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::uint64_t>> total_scans = std::make_shared<Guarded<std::uint64_t>>(0);
  std::shared_ptr<Guarded<std::set<std::string>>> known_devices = std::make_shared<Guarded<std::set<std::string>>>();
};

// name, else hostname, else "Unknown Device"; an empty text still counts.
std::string display_name(const model::Device& d);

// Reports no failure: store errors are logged (device saves) or dropped (events,
// alerts, last-seen updates) and the cycle goes on.
boost::asio::awaitable<void> run_scan_cycle(std::shared_ptr<db::Database> db, ScanSource scan, CycleState state,
                                            Clock clock);

}  // namespace tarvo::autoscan
