// Every maker table a lookup consults, in precedence order: the user's file,
// the fixed table, then (unless turned off) the IEEE registries.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fingerprint/oui_table.hpp"
#include "fingerprint/vendor_file.hpp"
#include "model/device.hpp"

namespace tarvo::fingerprint {

enum class VendorSource { user_file, fixed, registry };

struct VendorHit {
  std::string vendor;
  model::DeviceType type;  // "unknown" when the table gives no kind
  VendorSource source;
};

class VendorTables {
 public:
  // The fixed table and the registries.
  VendorTables();
  // Only the fixed table: the lookup as it was before the registries came in.
  static VendorTables fixed_only();

  void set_registry(bool on) { registry_ = on; }
  bool registry() const { return registry_; }
  void set_user_table(std::shared_ptr<const UserVendorTable> table) { user_ = std::move(table); }

  std::optional<VendorHit> lookup(std::string_view mac) const;

  const OuiTable& fixed() const { return fixed_; }

 private:
  OuiTable fixed_;
  bool registry_ = true;
  std::shared_ptr<const UserVendorTable> user_;
};

}  // namespace tarvo::fingerprint
