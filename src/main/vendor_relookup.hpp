// Stored devices without a maker, looked up again at start-up in the tables in force.
#pragma once
#include <memory>

#include "db/database.hpp"
#include "fingerprint/vendors.hpp"

namespace tarvo::app {

// Looks every stored device without a vendor up in `vendors` and stores what is
// found in one batched write; returns how many were named. Custom names, icons
// and blocks live elsewhere and are never touched.
db::DbResult<std::size_t> relookup_stored_vendors(db::Database& db, const fingerprint::VendorTables& vendors);

// The same on the blocking pool, so the first requests are not kept waiting;
// logs one INFO line with the count when there was anything to look up.
void start_stored_vendor_relookup(std::shared_ptr<db::Database> db,
                                  std::shared_ptr<const fingerprint::VendorTables> vendors);

}  // namespace tarvo::app
