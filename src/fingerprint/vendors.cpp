#include "fingerprint/vendors.hpp"

#include "fingerprint/maker_type.hpp"
#include "fingerprint/rules.hpp"
#include "fingerprint/vendor_name.hpp"

namespace tarvo::fingerprint {

VendorTables::VendorTables() : fixed_(build_oui_table()) {}

VendorTables VendorTables::fixed_only() {
  VendorTables t;
  t.registry_ = false;
  return t;
}

std::optional<VendorHit> VendorTables::lookup(std::string_view mac) const {
  auto digits = mac_digits(mac);
  if (user_)
    if (const auto* e = user_->find(digits))
      return VendorHit{e->vendor, e->type.value_or(maker_type(e->vendor)), VendorSource::user_file};

  // The fixed table keys on the first six characters of the cleaned text, as it always has.
  std::string clean;
  for (char c : mac)
    if (c != ':' && c != '-') clean.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (clean.size() >= 6)
    if (auto it = fixed_.find(clean.substr(0, 6)); it != fixed_.end())
      return VendorHit{it->second.vendor, category_type(it->second.category), VendorSource::fixed};

  if (!registry_) return std::nullopt;
  auto entry = registry_lookup(digits);
  if (!entry) return std::nullopt;
  auto name = display_vendor_name(entry->name);
  if (name.empty()) return std::nullopt;
  auto type = maker_type(name);
  return VendorHit{std::move(name), type, VendorSource::registry};
}

}  // namespace tarvo::fingerprint
