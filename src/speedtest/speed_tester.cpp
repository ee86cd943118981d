// The transfers of the speed test. Each measurement sets up its own connection,
// so every probe pays for resolution, connection and TLS set-up, and nothing is
// shared between measurements or between concurrent tests.
#include "speedtest/speed_tester.hpp"

#include <boost/asio.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"
#include "platform/http_client.hpp"

namespace tarvo::speedtest {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

namespace http = platform::http;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double seconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// No connection is shared between measurements; without the HTTP library every
// figure is 0.
http::Result perform(http::Request req) {
  static const std::unique_ptr<http::Client> client = http::make_client(http::Reuse::none);
  req.user_agent = "tarvo-service/1.0";
  auto r = client->perform(req);
  if (!r) {
    if (r.error().kind == http::Error::Kind::unavailable) {
      // The answer never changes, so once is enough in the log.
      static std::once_flag told;
      std::call_once(told, [&] { log::warn("speedtest", "{}", r.error().text); });
    } else {
      log::debug("speedtest", "request failed: {}", r.error().text);
    }
  }
  return r;
}

double probe_ms(const std::string& url, long limit_ms) {
  auto start = Clock::now();
  http::Request req;
  req.url = url;
  req.time_limit_ms = limit_ms;
  req.body_use = http::BodyUse::stop_at_head;
  auto r = perform(std::move(req));
  return r ? ms_since(start, r->headers_at) : 0.0;
}

double download_mbps(const std::string& url, long limit_ms) {
  auto start = Clock::now();
  http::Request req;
  req.url = url;
  req.time_limit_ms = limit_ms;
  req.body_use = http::BodyUse::count;
  auto r = perform(std::move(req));
  auto end = Clock::now();
  if (!r) return 0.0;
  return megabits_per_second(r->body_bytes, seconds_since(start, end));
}

double upload_mbps(const std::string& url, long limit_ms) {
  std::vector<char> body(kUploadBytes, 0);
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.time_limit_ms = limit_ms;
  req.headers.push_back("Content-Type: application/octet-stream");
  req.body = std::string_view(body.data(), body.size());
  req.body_use = http::BodyUse::stop_at_head;
  auto start = Clock::now();
  auto r = perform(std::move(req));
  if (!r) return 0.0;
  return megabits_per_second(kUploadBytes, seconds_since(start, r->headers_at));
}

// The blocking measurements may allocate; a failure of any kind is a 0 figure.
template <class F>
double guarded(F f) {
  try {
    return f();
  } catch (...) {
    return 0.0;
  }
}

}  // namespace

std::optional<TransferLimits> parse_limits(std::string_view text) {
  long v[3];
  for (int i = 0; i < 3; ++i) {
    auto comma = text.find(',');
    std::string_view part = i < 2 ? text.substr(0, comma) : text;
    if ((i < 2 && comma == std::string_view::npos) || part.empty() || part.size() > 6) return std::nullopt;
    long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 600'000) return std::nullopt;
    v[i] = n;
    if (i < 2) text.remove_prefix(comma + 1);
  }
  return TransferLimits{v[0], v[1], v[2]};
}

SpeedTester::SpeedTester(std::string_view base_url, TransferLimits limits)
    : urls_(derive_urls(base_url)), limits_(limits) {}

SpeedTester SpeedTester::from_environment() {
  const char* v = std::getenv(std::string(kBaseUrlVariable).c_str());
  TransferLimits limits;
  if (const char* l = std::getenv(std::string(kLimitsVariable).c_str()); l && *l) {
    if (auto parsed = parse_limits(l)) {
      limits = *parsed;
    } else {
      log::warn("speedtest", "{} is not \"probe,download,upload\" in milliseconds: the defaults apply", kLimitsVariable);
    }
  }
  return SpeedTester(v && *v ? std::string_view(v) : kDefaultBaseUrl, limits);
}

// The jobs capture only `this` (the tester outlives every request): g++ 12 can
// destroy a temporary twice inside a co_await expression, which is harmless
// only for trivially destructible objects.
asio::awaitable<double> SpeedTester::measure_latency() const {
  double ms = co_await core::spawn_blocking([this] { return guarded([this] { return probe_ms(urls_.latency, limits_.probe_ms); }); });
  co_return ms;
}

asio::awaitable<double> SpeedTester::measure_download() const {
  double mbps =
      co_await core::spawn_blocking([this] { return guarded([this] { return download_mbps(urls_.download, limits_.download_ms); }); });
  co_return mbps;
}

asio::awaitable<double> SpeedTester::measure_upload() const {
  double mbps = co_await core::spawn_blocking([this] { return guarded([this] { return upload_mbps(urls_.upload, limits_.upload_ms); }); });
  co_return mbps;
}

asio::awaitable<double> SpeedTester::measure_jitter() const {
  std::vector<double> samples;
  auto pause_ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(pause_ex);
  for (int i = 0; i < kJitterProbes; ++i) {
    double ms = co_await measure_latency();
    if (ms > 0) samples.push_back(ms);
    pause.expires_after(std::chrono::milliseconds(kJitterPauseMs));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return jitter_of(samples);
}

asio::awaitable<model::SpeedTestResult> SpeedTester::run() const {
  model::SpeedTestResult r;
  r.ping = co_await measure_latency();
  r.download = co_await measure_download();
  r.upload = co_await measure_upload();
  r.jitter = co_await measure_jitter();
  r.server = std::string(kServerName);
  r.timestamp = core::now_text();
  co_return r;
}

}  // namespace tarvo::speedtest
