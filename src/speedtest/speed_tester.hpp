// SpeedTester: latency, download, upload and jitter against an HTTP speed-test
// service. Every measurement uses a fresh connection on the blocking pool.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "speedtest/speed_math.hpp"

namespace tarvo::speedtest {

inline constexpr std::string_view kDefaultBaseUrl = "https://speed.cloudflare.com";
inline constexpr std::string_view kBaseUrlVariable = "TARVO_SPEEDTEST_URL";
inline constexpr std::string_view kLimitsVariable = "TARVO_SPEEDTEST_LIMITS_MS";

// Each transfer's whole time, connection included; a transfer that takes longer
// fails (its figure is 0) and its connection is closed. So does one that has
// stalled: nothing sent or received for stall_ms.
struct TransferLimits {
  long probe_ms = 10'000;     // a latency figure past this says nothing more
  long download_ms = 60'000;  // the 10 MB finish down to about 1.3 Mbit/s
  long upload_ms = 30'000;    // the 1 MB finish down to about 0.3 Mbit/s
  long stall_ms = 10'000;     // a working link moves bytes far more often than this
};

// "probe,download,upload[,stall]" in milliseconds, each 1 to 600000; nothing for other text.
std::optional<TransferLimits> parse_limits(std::string_view text);

class SpeedTester {
 public:
  explicit SpeedTester(std::string_view base_url, TransferLimits limits = {});
  // The base address from TARVO_SPEEDTEST_URL, or the public service when unset;
  // the limits from TARVO_SPEEDTEST_LIMITS_MS, or the defaults when unset or unreadable.
  static SpeedTester from_environment();

  const TransferLimits& limits() const { return limits_; }

  const std::string& download_url() const { return urls_.download; }
  const std::string& latency_url() const { return urls_.latency; }
  const std::string& upload_url() const { return urls_.upload; }

  // One probe: milliseconds to the response headers, 0 on failure.
  boost::asio::awaitable<double> measure_latency() const;
  // Megabits per second from the bytes actually received, 0 on failure.
  boost::asio::awaitable<double> measure_download() const;
  boost::asio::awaitable<double> measure_upload() const;
  // Probes, each followed by a pause; only successful probes count. A probe that
  // timed out ends the probing: the server is not answering, and waiting out
  // each of the others would only make the test longer.
  boost::asio::awaitable<double> measure_jitter() const;

  // Ping, download, upload and jitter in that order, stamped with the current time.
  // When the ping probe timed out, no jitter probe is sent (jitter 0).
  boost::asio::awaitable<model::SpeedTestResult> run() const;

 private:
  struct Probe {
    double ms = 0;           // 0: failed
    bool timed_out = false;  // failed by its time limit or a stall
  };
  boost::asio::awaitable<Probe> probe() const;

  Urls urls_;
  TransferLimits limits_;
};

}  // namespace tarvo::speedtest
