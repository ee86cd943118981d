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

struct ProbeResult {
  double ms = 0;
  bool timed_out = false;
};

// Every transfer of a test: its own whole-transfer limit, and the common stall time.
http::Request transfer(const std::string& url, long time_limit_ms, const TransferLimits& limits) {
  http::Request req;
  req.url = url;
  req.time_limit_ms = time_limit_ms;
  req.stall_ms = limits.stall_ms;
  return req;
}

ProbeResult probe_ms(const std::string& url, const TransferLimits& limits) {
  auto start = Clock::now();
  http::Request req = transfer(url, limits.probe_ms, limits);
  req.body_use = http::BodyUse::stop_at_head;
  auto r = perform(std::move(req));
  if (r) return {ms_since(start, r->headers_at), false};
  return {0.0, r.error().kind == http::Error::Kind::timed_out};
}

double download_mbps(const std::string& url, const TransferLimits& limits) {
  auto start = Clock::now();
  http::Request req = transfer(url, limits.download_ms, limits);
  req.body_use = http::BodyUse::count;
  auto r = perform(std::move(req));
  auto end = Clock::now();
  if (!r) return 0.0;
  return megabits_per_second(r->body_bytes, seconds_since(start, end));
}

double upload_mbps(const std::string& url, const TransferLimits& limits) {
  std::vector<char> body(kUploadBytes, 0);
  http::Request req = transfer(url, limits.upload_ms, limits);
  req.method = "POST";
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
auto guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::optional<TransferLimits> parse_limits(std::string_view text) {
  std::vector<long> v;
  for (;;) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    if (part.empty() || part.size() > 6 || v.size() == 4) return std::nullopt;
    long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 600'000) return std::nullopt;
    v.push_back(n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (v.size() < 3) return std::nullopt;
  TransferLimits l{v[0], v[1], v[2]};
  if (v.size() == 4) l.stall_ms = v[3];
  return l;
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
asio::awaitable<SpeedTester::Probe> SpeedTester::probe() const {
  ProbeResult p = co_await core::spawn_blocking([this] { return guarded([this] { return probe_ms(urls_.latency, limits_); }); });
  co_return Probe{p.ms, p.timed_out};
}

asio::awaitable<double> SpeedTester::measure_latency() const {
  Probe p = co_await probe();
  co_return p.ms;
}

asio::awaitable<double> SpeedTester::measure_download() const {
  double mbps = co_await core::spawn_blocking([this] { return guarded([this] { return download_mbps(urls_.download, limits_); }); });
  co_return mbps;
}

asio::awaitable<double> SpeedTester::measure_upload() const {
  double mbps = co_await core::spawn_blocking([this] { return guarded([this] { return upload_mbps(urls_.upload, limits_); }); });
  co_return mbps;
}

asio::awaitable<double> SpeedTester::measure_jitter() const {
  std::vector<double> samples;
  auto pause_ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(pause_ex);
  for (int i = 0; i < kJitterProbes; ++i) {
    Probe p = co_await probe();
    if (p.ms > 0) samples.push_back(p.ms);
    pause.expires_after(std::chrono::milliseconds(kJitterPauseMs));
    co_await pause.async_wait(asio::use_awaitable);
    // The probes not sent count as failed ones.
    if (p.timed_out) break;
  }
  co_return jitter_of(samples);
}

asio::awaitable<model::SpeedTestResult> SpeedTester::run() const {
  model::SpeedTestResult r;
  Probe ping = co_await probe();
  r.ping = ping.ms;
  r.download = co_await measure_download();
  r.upload = co_await measure_upload();
  // A server that let the ping probe time out would let each jitter probe do so too.
  if (!ping.timed_out) r.jitter = co_await measure_jitter();
  r.server = std::string(kServerName);
  r.timestamp = core::now_text();
  co_return r;
}

}  // namespace tarvo::speedtest
