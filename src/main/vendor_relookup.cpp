#include "main/vendor_relookup.hpp"

#include "core/async.hpp"
#include "core/log.hpp"

namespace tarvo::app {
namespace {

struct Outcome {
  std::size_t without_vendor = 0;
  std::size_t named = 0;
};

db::DbResult<Outcome> relookup(db::Database& db, const fingerprint::VendorTables& vendors) {
  auto unnamed = db.get_devices_without_vendor();
  if (!unnamed) return std::unexpected(unnamed.error());
  Outcome out{unnamed->size(), 0};
  std::vector<db::Database::DeviceVendor> found;
  for (const auto& d : *unnamed)
    if (auto hit = vendors.lookup(d.mac)) found.push_back({d.id, std::move(hit->vendor), hit->type});
  if (found.empty()) return out;
  auto named = db.set_device_vendors(found);
  if (!named) return std::unexpected(named.error());
  out.named = *named;
  return out;
}

}  // namespace

db::DbResult<std::size_t> relookup_stored_vendors(db::Database& db, const fingerprint::VendorTables& vendors) {
  auto r = relookup(db, vendors);
  if (!r) return std::unexpected(r.error());
  return r->named;
}

void start_stored_vendor_relookup(std::shared_ptr<db::Database> db,
                                  std::shared_ptr<const fingerprint::VendorTables> vendors) {
  core::run_on_blocking_pool([db = std::move(db), vendors = std::move(vendors)] {
    auto r = relookup(*db, *vendors);
    if (!r) {
      log::warn("", "Stored devices without a vendor could not be looked up again: {}", r.error().message);
      return;
    }
    if (r->without_vendor > 0)
      log::info("", "Stored devices without a vendor looked up again: {} of {} named", r->named, r->without_vendor);
  });
}

}  // namespace tarvo::app
