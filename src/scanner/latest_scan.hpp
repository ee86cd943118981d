// What the latest completed scan found, manual or monitoring: its time and the
// ids of its devices. Kept in memory only, so nothing is known after a restart
// until the next scan ends.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "model/network.hpp"

namespace tarvo::scanner {

class LatestScan {
 public:
  struct Seen {
    std::optional<std::string> time;  // the scan's end (its ScanResult timestamp)
    std::shared_ptr<const std::unordered_set<std::string>> ids;  // never null
  };

  void record(const model::ScanResult& result) {
    auto ids = std::make_shared<std::unordered_set<std::string>>();
    for (const auto& d : result.devices) ids->insert(d.id);
    std::lock_guard lock(mutex_);
    seen_ = Seen{result.timestamp, std::move(ids)};
  }

  Seen get() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  Seen seen_{std::nullopt, std::make_shared<const std::unordered_set<std::string>>()};
};

}  // namespace tarvo::scanner
