// Fingerprint rules: from the facts gathered about one host to maker, type and a
// confidence. Pure: the probes' replies come in as values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/device.hpp"
#include "fingerprint/vendors.hpp"

namespace tarvo::fingerprint {

struct Fingerprint {
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::optional<std::string> model;
  std::optional<std::string> os;
  model::DeviceType device_type = model::DeviceType::unknown;
  std::uint8_t confidence = 0;  // 0..100
};

struct HostFacts {
  std::optional<std::string> hostname;  // reverse-lookup name
  std::string mac;
  std::vector<std::uint16_t> open_ports;
  std::optional<std::string> http_banner;   // grab_http_banner's reply, already lower-cased
  std::optional<std::string> netbios_name;  // query_netbios_name's reply
};

// Which probes the rules would read (the probes are sent only then).
bool wants_http_probe(const std::vector<std::uint16_t>& open_ports);
bool wants_netbios_probe(const std::vector<std::uint16_t>& open_ports);

// The category word of the vendor table as a device type.
model::DeviceType category_type(std::string_view category);

Fingerprint fingerprint_from(const HostFacts& facts, const VendorTables& vendors);

}  // namespace tarvo::fingerprint
