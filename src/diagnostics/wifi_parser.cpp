#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include <algorithm>
#include <span>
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

namespace {

// netsh's keys are the display language's, and Windows 11 builds moved lines
// and stopped aligning the colons, so a key is the whole text before the first
// ":" of its line, trimmed, matched exactly ("SSID" is no "BSSID", Chinese has
// three keys holding "状态"). These are the keys seen on real output; SSID,
// BSSID and GUID stay English everywhere, newer builds write "AP BSSID", French
// spells it out.
constexpr std::string_view kBssidKeys[] = {
    "BSSID",
    "AP BSSID",
    "Point d'accès d’identificateur SSID (Service Set Identifier)",  // French, Windows 11
    // The same in code page 850, which has no "’": Windows writes its best fit.
    "Point d'accès d'identificateur SSID (Service Set Identifier)",
};
constexpr std::string_view kChannelKeys[] = {
    "Channel",  // English
    "Kanal",    // German
    "Canal",    // French, Spanish, Portuguese
    "Canale",   // Italian
    "信道",     // Chinese
};
constexpr std::string_view kSignalKeys[] = {
    "Signal",   // English, German, French
    "Señal",    // Spanish
    "Segnale",  // Italian
    "Sinal",    // Portuguese
    "信号",     // Chinese
};

// "85%" and nothing else: the one value of the report that is a percentage, so
// the signal is found by it under a key of another language too.
bool percent_value(std::string_view v) {
  return v.size() >= 2 && v.back() == '%' && read_u32(v.substr(0, v.size() - 1)).has_value();
}

}  // namespace

std::optional<model::WifiAnalysis> parse_wifi_report(std::string_view report) {
  std::string name, bssid;
  std::uint32_t channel = 0, quality = 0;
  bool quality_by_key = false;
  for (std::string_view raw : split_lines(report)) {
    std::string_view line = core::trim(raw);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = core::trim(line.substr(0, colon));
    std::string_view value = core::trim(line.substr(colon + 1));
    if (key == "SSID") name = std::string(value);
    if (one_of(key, kBssidKeys)) bssid = std::string(value);
    if (one_of(key, kChannelKeys)) channel = read_u32(value).value_or(0);
    if (one_of(key, kSignalKeys)) {
      quality = read_u32(strip_suffixes(value, "%")).value_or(0);
      quality_by_key = true;
    } else if (!quality_by_key && percent_value(value)) {
      quality = read_u32(value.substr(0, value.size() - 1)).value_or(0);
    }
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
