// AppState: the one service state every handler receives.
#pragma once
#include <memory>

#include "core/flag.hpp"
#include "db/database.hpp"

namespace tarvo::speedtest { class SpeedTester; }
namespace tarvo::scanner { class Scanner; }
namespace tarvo::autoscan { class AutoScanManager; }
namespace tarvo::cloud { class CloudClient; }
namespace tarvo::access { class Access; }

namespace tarvo::app {

struct AppState {
  std::shared_ptr<speedtest::SpeedTester> speed_tester;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<scanner::Scanner> scanner;
  std::shared_ptr<autoscan::AutoScanManager> auto_scan;
  std::shared_ptr<cloud::CloudClient> cloud;
  core::SharedFlag is_scanning{false};
  core::SharedFlag cloud_sync_enabled{false};
  std::shared_ptr<access::Access> access;  // the LAN listeners' sign-in; null without one
};

}  // namespace tarvo::app
