#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace tarvo::diagnostics {

std::uint32_t channel_frequency_mhz(std::uint32_t channel) {
  // Wide arithmetic, saturated: an absurd channel number must not wrap around.
  std::uint64_t f = channel < 15 ? 2412 + 5 * (std::uint64_t{std::max<std::uint32_t>(channel, 1)} - 1)
                                 : 5000 + 5 * std::uint64_t{channel};
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(f, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t quality_to_dbm(std::uint32_t quality_percent) {
  std::int64_t d = std::int64_t{quality_percent} * 60 / 100 - 100;
  return static_cast<std::int32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::int32_t>::max()));
}

std::optional<model::WifiAnalysis> parse_wifi_report(std::string_view report) {
  std::string name, bssid;
  std::uint32_t channel = 0, quality = 0;
  for (std::string_view raw : split_lines(report)) {
    std::string_view line = core::trim(raw);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = core::trim(line.substr(colon + 1));
    if (line.starts_with("SSID") && !line.starts_with("BSSID")) name = std::string(value);
    if (line.starts_with("BSSID")) bssid = std::string(value);
    if (line.starts_with("Channel")) channel = read_u32(value).value_or(0);
    if (line.starts_with("Signal")) quality = read_u32(strip_suffixes(value, "%")).value_or(0);
  }
  if (name.empty()) return std::nullopt;
  model::WifiAnalysis w;
  w.ssid = std::move(name);
  w.bssid = std::move(bssid);
  w.channel = channel;
  w.frequency_mhz = channel_frequency_mhz(channel);
  w.signal_strength_dbm = quality_to_dbm(quality);
  w.signal_quality_percent = quality;
  return w;
}

}  // namespace tarvo::diagnostics
