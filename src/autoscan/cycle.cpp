#include "autoscan/cycle.hpp"

#include <vector>

#include "core/log.hpp"

namespace tarvo::autoscan {

core::SysTime system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string display_name(const model::Device& d) {
  if (d.name) return *d.name;
  if (d.hostname) return *d.hostname;
  return "Unknown Device";
}

Departures count_departures(const std::set<std::string>& previous, const std::set<std::string>& current,
                            const std::map<std::string, std::uint32_t>& missed_before,
                            std::uint32_t misses_to_leave) {
  Departures out;
  for (const auto& id : previous) {
    if (current.contains(id)) continue;
    auto it = missed_before.find(id);
    const std::uint32_t misses = (it == missed_before.end() ? 0 : it->second) + 1;
    if (misses >= misses_to_leave)
      out.departed.push_back(id);
    else
      out.still_missed.emplace(id, misses);
  }
  return out;
}

boost::asio::awaitable<void> run_scan_cycle(std::shared_ptr<db::Database> db, ScanSource scan, CycleState state,
                                            Clock clock) {
  model::ScanResult result = co_await scan();
  const std::string scan_end = core::format_time(clock());
  const std::vector<model::Device>& found = result.devices;

  // Copied after the scan, so overlapping cycles each compare against the set
  // the last finished cycle left.
  const std::set<std::string> previous = state.known_devices->get();
  std::set<std::string> current;
  for (const auto& d : found) current.insert(d.id);
  std::vector<const model::Device*> arrived;
  for (const auto& d : found)
    if (!previous.contains(d.id)) arrived.push_back(&d);
  // A device still within its allowed misses stays known: no "left" now, and no
  // "joined" when it is seen again.
  Departures presence =
      count_departures(previous, current, state.missed_cycles->get(), state.departure_misses);
  const std::vector<std::string>& departed = presence.departed;

  for (const model::Device* d : arrived) {
    // Read before the save: the row as earlier runs left it tells a return from a first sighting.
    std::optional<model::Device> stored = db->get_device(d->id);
    if (auto saved = db->upsert_device(*d); !saved)
      log::warn(kModule, "Failed to save device {}: {}", d->id, saved.error().message);
    if (stored) {
      (void)db->add_device_event(d->id, "joined", std::string("Device came back online"));
      (void)db->update_device_last_seen(core::format_time(clock()), d->id);
    } else {
      std::string message = fmt::format("New device joined: {} ({}) - {}", display_name(*d), d->ip,
                                        d->vendor ? *d->vendor : std::string("Unknown vendor"));
      (void)db->create_alert("new_device", "New Device Detected", message, d->id, "info");
      (void)db->add_device_event(d->id, "joined", message);
      log::info(kModule, "New device detected: {} ({})", d->id, d->ip);
    }
  }

  for (const auto& id : departed) {
    std::optional<model::Device> stored = db->get_device(id);
    if (!stored) continue;
    (void)db->add_device_event(id, "left", display_name(*stored) + " went offline");
  }

  for (const auto& d : found) {
    if (!previous.contains(d.id)) continue;
    if (auto saved = db->upsert_device(d); !saved)
      log::warn(kModule, "Failed to update device {}: {}", d.id, saved.error().message);
  }

  state.last_scan->set(scan_end);
  state.total_scans->update([](std::uint64_t& n) { ++n; });
  std::set<std::string> known = std::move(current);
  for (const auto& [id, misses] : presence.still_missed) known.insert(id);
  state.known_devices->set(std::move(known));
  state.missed_cycles->set(std::move(presence.still_missed));

  log::info(kModule, "Auto-scan complete: {} devices online, {} new, {} left", found.size(), arrived.size(),
            departed.size());
}

}  // namespace tarvo::autoscan
