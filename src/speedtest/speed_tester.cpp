// The libcurl side of the speed test. Each measurement creates its own easy
// handle, so every probe pays for resolution, connection and TLS set-up, and
// nothing is shared between measurements or between concurrent tests.
#include "speedtest/speed_tester.hpp"

#include <boost/asio.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/async.hpp"
#include "core/curl_lib.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"

namespace tarvo::speedtest {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

using curl::Api;

struct EasyDeleter {
  const Api* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  const Api* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double seconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// libcurl is opened on the first measurement; without it every figure is 0.
const Api* curl_api() {
  auto api = curl::load();
  if (!api) {
    // The answer never changes, so once is enough in the log.
    static std::once_flag told;
    std::call_once(told, [&] { log::warn("speedtest", "libcurl could not be loaded: {}", api.error()); });
    return nullptr;
  }
  return *api;
}

// Defaults plus what any client in a threaded service needs: no signals, and
// only the two web schemes whatever the configured base says.
Easy new_handle(const Api& api, const std::string& url) {
  Easy h(api.easy_init(), EasyDeleter{&api});
  if (!h) return h;
  api.set<CURLOPT_URL>(h.get(), url.c_str());
  api.set<CURLOPT_NOSIGNAL>(h.get(), 1L);
  api.set<CURLOPT_PROTOCOLS_STR>(h.get(), "http,https");
  api.set<CURLOPT_USERAGENT>(h.get(), "tarvo-service/1.0");
  return h;
}

// Stops the transfer at the end of the final (non-1xx) header block, noting when
// it arrived; the body is never read.
struct HeaderStop {
  const Api* api = nullptr;
  CURL* handle = nullptr;
  bool done = false;
  Clock::time_point at;
};

size_t stop_at_headers(char* buf, size_t size, size_t n, void* ud) {
  auto* s = static_cast<HeaderStop*>(ud);
  size_t len = size * n;
  std::string_view line(buf, len);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    s->api->info<CURLINFO_RESPONSE_CODE>(s->handle, &code);
    if (code >= 200) {
      s->at = Clock::now();
      s->done = true;
      return 0;  // aborts the transfer: headers are all we wait for
    }
  }
  return len;
}

size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

// Runs the handle until the final response headers arrive; their time, or nothing.
std::optional<Clock::time_point> perform_to_headers(const Api& api, CURL* h) {
  HeaderStop stop;
  stop.api = &api;
  stop.handle = h;
  api.set<CURLOPT_HEADERFUNCTION>(h, &stop_at_headers);
  api.set<CURLOPT_HEADERDATA>(h, &stop);
  api.set<CURLOPT_WRITEFUNCTION>(h, &discard_body);
  CURLcode rc = api.easy_perform(h);
  if (stop.done) return stop.at;
  log::debug("speedtest", "request to headers failed: {}", api.easy_strerror(rc));
  return std::nullopt;
}

double probe_ms(const std::string& url) {
  const Api* api = curl_api();
  if (!api) return 0.0;
  auto start = Clock::now();
  Easy h = new_handle(*api, url);
  if (!h) return 0.0;
  auto at = perform_to_headers(*api, h.get());
  return at ? ms_since(start, *at) : 0.0;
}

size_t count_body(char*, size_t size, size_t n, void* ud) {
  *static_cast<std::uint64_t*>(ud) += size * n;
  return size * n;
}

double download_mbps(const std::string& url) {
  const Api* api = curl_api();
  if (!api) return 0.0;
  auto start = Clock::now();
  Easy h = new_handle(*api, url);
  if (!h) return 0.0;
  std::uint64_t received = 0;
  api->set<CURLOPT_WRITEFUNCTION>(h.get(), &count_body);
  api->set<CURLOPT_WRITEDATA>(h.get(), &received);
  CURLcode rc = api->easy_perform(h.get());
  auto end = Clock::now();
  if (rc != CURLE_OK) {
    log::debug("speedtest", "download failed: {}", api->easy_strerror(rc));
    return 0.0;
  }
  return megabits_per_second(received, seconds_since(start, end));
}

double upload_mbps(const std::string& url) {
  const Api* api = curl_api();
  if (!api) return 0.0;
  std::vector<char> body(kUploadBytes, 0);
  Easy h = new_handle(*api, url);
  if (!h) return 0.0;
  // Without this curl would hold the body back up to a second waiting for
  // "100 Continue", and that wait would be counted as transfer time.
  Slist headers(api->slist_append(nullptr, "Expect:"), SlistDeleter{api});
  if (headers) headers.reset(api->slist_append(headers.release(), "Content-Type: application/octet-stream"));
  if (headers) api->set<CURLOPT_HTTPHEADER>(h.get(), headers.get());
  api->set<CURLOPT_POST>(h.get(), 1L);
  api->set<CURLOPT_POSTFIELDS>(h.get(), static_cast<const char*>(body.data()));
  api->set<CURLOPT_POSTFIELDSIZE_LARGE>(h.get(), static_cast<curl_off_t>(body.size()));
  auto start = Clock::now();
  auto at = perform_to_headers(*api, h.get());
  if (!at) return 0.0;
  return megabits_per_second(kUploadBytes, seconds_since(start, *at));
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

SpeedTester::SpeedTester(std::string_view base_url) : urls_(derive_urls(base_url)) {}

SpeedTester SpeedTester::from_environment() {
  const char* v = std::getenv(std::string(kBaseUrlVariable).c_str());
  return SpeedTester(v && *v ? std::string_view(v) : kDefaultBaseUrl);
}

// The jobs capture only `this` (the tester outlives every request): g++ 12 can
// destroy a temporary twice inside a co_await expression, which is harmless
// only for trivially destructible objects.
asio::awaitable<double> SpeedTester::measure_latency() const {
  double ms = co_await core::spawn_blocking([this] { return guarded([this] { return probe_ms(urls_.latency); }); });
  co_return ms;
}

asio::awaitable<double> SpeedTester::measure_download() const {
  double mbps =
      co_await core::spawn_blocking([this] { return guarded([this] { return download_mbps(urls_.download); }); });
  co_return mbps;
}

asio::awaitable<double> SpeedTester::measure_upload() const {
  double mbps = co_await core::spawn_blocking([this] { return guarded([this] { return upload_mbps(urls_.upload); }); });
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

asio::awaitable<db::SpeedTestResult> SpeedTester::run() const {
  db::SpeedTestResult r;
  r.ping = co_await measure_latency();
  r.download = co_await measure_download();
  r.upload = co_await measure_upload();
  r.jitter = co_await measure_jitter();
  r.server = std::string(kServerName);
  r.timestamp = core::now_text();
  co_return r;
}

}  // namespace tarvo::speedtest
