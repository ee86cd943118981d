#include "speedtest/speed_math.hpp"

#include <cmath>

namespace tarvo::speedtest {

Urls derive_urls(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  Urls u;
  u.download = std::string(base) + std::string(kDownloadPath);
  u.latency = latency_url_from(u.download);
  u.upload = std::string(base) + std::string(kUploadPath);
  return u;
}

std::string latency_url_from(std::string_view download_url) {
  std::string out(download_url);
  auto at = out.rfind(kDownloadPath);
  if (at != std::string::npos) out.replace(at, kDownloadPath.size(), kLatencyPath);
  return out;
}

double jitter_of(const std::vector<double>& samples) {
  if (samples.size() < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i) sum += std::fabs(samples[i] - samples[i - 1]);
  return sum / static_cast<double>(samples.size() - 1);
}

double megabits_per_second(std::uint64_t bytes, double seconds) {
  if (!(seconds > 0.0)) return 0.0;
  return static_cast<double>(bytes) * 8.0 / seconds / 1'000'000.0;
}

}  // namespace tarvo::speedtest
