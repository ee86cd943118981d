// The UPnP device description a device serves at its LOCATION, read for the
// three facts a person recognises it by. Pure: bytes in, facts out.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::ssdp {

struct DeviceDescription {
  std::optional<std::string> friendly_name;  // "Living Room TV"
  std::optional<std::string> manufacturer;   // "Samsung Electronics"
  std::optional<std::string> model_name;     // "UE55TU7100"
};

// Longest description read (bytes); a longer answer is refused, not cut.
inline constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;
// Longest text kept of each fact (bytes, cut at a character).
inline constexpr std::size_t kMaxDescriptionTextBytes = 96;

// The root device's friendlyName, manufacturer and modelName, each trimmed,
// stripped of control characters and bounded. Nothing when the text is not a
// well-formed description, is larger than kMaxDescriptionBytes, or carries a
// document type declaration (a description has none; it is where entity
// definitions would live). Only the five predefined entities and character
// references are read; nothing else is ever expanded.
std::optional<DeviceDescription> read_description(std::string_view xml);

}  // namespace tarvo::ssdp
