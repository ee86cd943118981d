// The libcurl transport.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "cloud/client.hpp"
#include "core/curl_lib.hpp"
#include "core/log.hpp"

namespace tarvo::cloud {

namespace {

using curl::Api;

// A reply larger than this is not a record we read; stop instead of holding it.
constexpr std::size_t max_reply_bytes = 32u << 20;

struct Body {
  std::string data;
  bool too_large = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  std::size_t len = size * n;
  if (body->data.size() + len > max_reply_bytes) {
    body->too_large = true;
    return 0;  // aborts the transfer
  }
  body->data.append(ptr, len);
  return len;
}

// Creating the transport loads nothing: libcurl and the shared cache are set
// up by the first transfer, so a service that never calls the cloud never maps
// libcurl.
class CurlTransport final : public HttpTransport {
 public:
  static std::expected<std::shared_ptr<HttpTransport>, std::string> make() {
    return std::shared_ptr<CurlTransport>(new CurlTransport());
  }

  ~CurlTransport() override {
    if (share_) api_->share_cleanup(share_);
  }

  core::awaitable<TransferResult> send(HttpRequest req) override {
    auto job = [this, req = std::move(req)]() { return perform(req); };
    auto result = co_await core::spawn_blocking(std::move(job));
    co_return result;
  }

 private:
  CurlTransport() = default;

  // libcurl and the connection/DNS/TLS-session cache, made once; a failure is
  // kept and every transfer reports it.
  std::expected<const Api*, std::string> ready() {
    std::call_once(ready_once_, [this] {
      auto api = curl::load();
      if (!api) {
        log::error("cloud", "libcurl could not be loaded: {}", api.error());
        ready_ = std::unexpected("libcurl could not be loaded: " + api.error());
        return;
      }
      CURLSH* sh = (*api)->share_init();
      if (!sh) {
        ready_ = std::unexpected(std::string("curl_share_init failed"));
        return;
      }
      (*api)->share_set_locks(sh, &CurlTransport::lock, &CurlTransport::unlock, this);
      (*api)->share_data(sh, CURL_LOCK_DATA_DNS);
      (*api)->share_data(sh, CURL_LOCK_DATA_SSL_SESSION);
      (*api)->share_data(sh, CURL_LOCK_DATA_CONNECT);
      api_ = *api;
      share_ = sh;
      ready_ = api_;
    });
    return ready_;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  TransferResult perform(const HttpRequest& req) {
    auto loaded = ready();
    if (!loaded) return std::unexpected("error sending request: " + loaded.error());
    const Api& api = **loaded;
    CURL* h = api.easy_init();
    if (!h) return std::unexpected(std::string("error sending request: could not create a transfer"));
    auto cleanup = [&api](CURL* c) { api.easy_cleanup(c); };
    std::unique_ptr<CURL, decltype(cleanup)> handle(h, cleanup);

    curl_slist* list = nullptr;
    list = api.slist_append(list, "Accept: application/json");
    // No 100-continue round trip before a body.
    list = api.slist_append(list, "Expect:");
    if (req.json_body) list = api.slist_append(list, "Content-Type: application/json");
    std::string auth;
    if (req.bearer) {
      auth = "Authorization: Bearer " + *req.bearer;
      list = api.slist_append(list, auth.c_str());
    }
    auto free_list = [&api](curl_slist* l) { api.slist_free_all(l); };
    std::unique_ptr<curl_slist, decltype(free_list)> headers(list, free_list);
    if (!list) return std::unexpected(std::string("error sending request: out of memory"));

    Body body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    api.set<CURLOPT_URL>(h, req.url.c_str());
    api.set<CURLOPT_SHARE>(h, share_);
    api.set<CURLOPT_NOSIGNAL>(h, 1L);
    api.set<CURLOPT_TIMEOUT_MS>(h, request_time_limit_ms);
    api.set<CURLOPT_CONNECTTIMEOUT_MS>(h, request_time_limit_ms);
    api.set<CURLOPT_SSL_VERIFYPEER>(h, 1L);
    api.set<CURLOPT_SSL_VERIFYHOST>(h, 2L);
    api.set<CURLOPT_FOLLOWLOCATION>(h, 0L);
    api.set<CURLOPT_PROTOCOLS_STR>(h, "http,https");
    api.set<CURLOPT_USERAGENT>(h, "tarvo-service/1.0.0");
    api.set<CURLOPT_HTTPHEADER>(h, list);
    api.set<CURLOPT_ERRORBUFFER>(h, static_cast<char*>(errbuf));
    api.set<CURLOPT_WRITEFUNCTION>(h, &on_data);
    api.set<CURLOPT_WRITEDATA>(h, &body);
    if (req.method == "POST") {
      // curl reads the body during the transfer: it must outlive this block.
      static const std::string no_body;
      const std::string& data = req.json_body ? *req.json_body : no_body;
      api.set<CURLOPT_POST>(h, 1L);
      api.set<CURLOPT_POSTFIELDSIZE_LARGE>(h, static_cast<curl_off_t>(data.size()));
      api.set<CURLOPT_POSTFIELDS>(h, data.c_str());
    } else {
      api.set<CURLOPT_HTTPGET>(h, 1L);
    }

    CURLcode rc = api.easy_perform(h);
    if (!auth.empty()) {
      // The credential is not left behind in freed memory.
      std::fill(auth.begin(), auth.end(), '\0');
    }
    if (body.too_large) return std::unexpected(std::string("error reading response body: larger than 32 MiB"));
    if (rc != CURLE_OK) {
      std::string msg = "error sending request: ";
      msg += api.easy_strerror(rc);
      if (errbuf[0]) {
        msg += ": ";
        msg += errbuf;
      }
      return std::unexpected(std::move(msg));
    }
    long status = 0;
    api.info<CURLINFO_RESPONSE_CODE>(h, &status);
    return HttpReply{status, std::move(body.data)};
  }

  std::once_flag ready_once_;
  std::expected<const Api*, std::string> ready_ = std::unexpected(std::string("not set up"));
  const Api* api_ = nullptr;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace

std::expected<std::shared_ptr<HttpTransport>, std::string> make_curl_transport() {
  try {
    return CurlTransport::make();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tarvo::cloud
