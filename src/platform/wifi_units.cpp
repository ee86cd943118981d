// Wi-Fi unit conversions shared by both platforms' report renderers.
#include <algorithm>

#include "platform/tools.hpp"

namespace tarvo::platform {

std::uint32_t dbm_to_quality(std::int32_t dbm) {
  std::int64_t above = std::int64_t{dbm} + 100;
  if (above <= 0) return 0;
  std::int64_t q = (above * 100 + 59) / 60;  // rounded up
  return static_cast<std::uint32_t>(std::min<std::int64_t>(q, 100));
}

std::uint32_t frequency_to_channel(std::uint32_t mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz <= 2472) return (mhz - 2407) / 5;
  if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;  // 6 GHz
  if (mhz >= 5000 && mhz <= 5900) return (mhz - 5000) / 5;
  return 0;
}

}  // namespace tarvo::platform
