// The kind of device a maker makes, for makers whose devices are almost all of one kind.
#pragma once
#include <span>
#include <string_view>

#include "model/device.hpp"

namespace tarvo::fingerprint {

struct MakerType {
  std::string_view maker;  // display name (display_vendor_name)
  model::DeviceType type;
};
std::span<const MakerType> maker_types();

// "unknown" for a maker of many kinds (Apple, Samsung, Amazon, Google, ...) or
// one not in the table. Names compare without regard to ASCII case.
model::DeviceType maker_type(std::string_view maker);

}  // namespace tarvo::fingerprint
