// SpeedTester: latency, download, upload and jitter against an HTTP speed-test
// service. Every measurement uses a fresh connection on the blocking pool.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "speedtest/speed_math.hpp"

namespace tarvo::speedtest {

inline constexpr std::string_view kDefaultBaseUrl = "https://speed.cloudflare.com";
inline constexpr std::string_view kBaseUrlVariable = "TARVO_SPEEDTEST_URL";

class SpeedTester {
 public:
  explicit SpeedTester(std::string_view base_url);
  // The base address from TARVO_SPEEDTEST_URL, or the public service when unset.
  static SpeedTester from_environment();

  const std::string& download_url() const { return urls_.download; }
  const std::string& latency_url() const { return urls_.latency; }
  const std::string& upload_url() const { return urls_.upload; }

  // One probe: milliseconds to the response headers, 0 on failure.
  boost::asio::awaitable<double> measure_latency() const;
  // Megabits per second from the bytes actually received, 0 on failure.
  boost::asio::awaitable<double> measure_download() const;
  boost::asio::awaitable<double> measure_upload() const;
  // Probes, each followed by a pause; only successful probes count.
  boost::asio::awaitable<double> measure_jitter() const;

  // Ping, download, upload and jitter in that order, stamped with the current time.
  boost::asio::awaitable<model::SpeedTestResult> run() const;

 private:
  Urls urls_;
};

}  // namespace tarvo::speedtest
