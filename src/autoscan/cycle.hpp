// One monitoring cycle: scan, compare with the previous cycle's ids, record what
// changed as events and alerts, save every device found, move the counters.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "autoscan/guarded.hpp"
#include "core/time_text.hpp"
#include "db/database.hpp"
#include "model/device.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::autoscan {

// The module name of the auto-scan log lines.
inline constexpr std::string_view kModule = "autoscan";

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
  // Consecutive cycles each known id has been missed, for the ids not yet
  // departed; empty when one miss is a departure.
  std::shared_ptr<Guarded<std::map<std::string, std::uint32_t>>> missed_cycles =
      std::make_shared<Guarded<std::map<std::string, std::uint32_t>>>();
  // Cycles in a row without a device before it has left; 1: the first miss.
  std::uint32_t departure_misses = 1;
};

// Which previously known ids leave in this cycle, and the miss counts the rest
// carry on with. Pure: the presence rule alone.
struct Departures {
  std::vector<std::string> departed;              // in `previous` order
  std::map<std::string, std::uint32_t> still_missed;  // missed, but fewer than `misses_to_leave` times
};
Departures count_departures(const std::set<std::string>& previous, const std::set<std::string>& current,
                            const std::map<std::string, std::uint32_t>& missed_before,
                            std::uint32_t misses_to_leave);

// name, else hostname, else "Unknown Device"; an empty text still counts.
std::string display_name(const model::Device& d);

// Reports no failure: store errors are logged (device saves) or dropped (events,
// alerts, last-seen updates) and the cycle goes on.
boost::asio::awaitable<void> run_scan_cycle(std::shared_ptr<db::Database> db, ScanSource scan, CycleState state,
                                            Clock clock);

}  // namespace tarvo::autoscan
