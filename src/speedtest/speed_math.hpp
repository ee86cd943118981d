// Address derivation and the arithmetic of the speed test, free of I/O.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::speedtest {

inline constexpr std::string_view kDownloadPath = "/__down?bytes=10000000";
inline constexpr std::string_view kLatencyPath = "/cdn-cgi/trace";
inline constexpr std::string_view kUploadPath = "/__up";
inline constexpr std::size_t kUploadBytes = 1'000'000;
inline constexpr int kJitterProbes = 5;
inline constexpr int kJitterPauseMs = 100;
inline constexpr std::string_view kServerName = "Cloudflare";

struct Urls {
  std::string download;
  std::string latency;
  std::string upload;
};

// Trailing slashes of the base are dropped so "http://host/" and "http://host" agree.
Urls derive_urls(std::string_view base);
// The probe address: the download path and query replaced by the trace path.
std::string latency_url_from(std::string_view download_url);

// Mean absolute difference of successive samples; 0 with fewer than two.
double jitter_of(const std::vector<double>& samples);
// bytes x 8 / seconds / 1,000,000; 0 when no time passed.
double megabits_per_second(std::uint64_t bytes, double seconds);

}  // namespace tarvo::speedtest
