// The libcurl transport and the check of the cloud's API root.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "cloud/client.hpp"
#include "core/text.hpp"

namespace tarvo::cloud {

namespace {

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

class CurlTransport final : public HttpTransport {
 public:
  static std::expected<std::shared_ptr<HttpTransport>, std::string> make() {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
    auto t = std::shared_ptr<CurlTransport>(new CurlTransport());
    if (!t->share_) return std::unexpected(std::string("curl_share_init failed"));
    // A probe handle proves transfers can be created at all.
    CURL* probe = curl_easy_init();
    if (!probe) return std::unexpected(std::string("curl_easy_init failed"));
    curl_easy_cleanup(probe);
    return t;
  }

  ~CurlTransport() override {
    if (share_) curl_share_cleanup(share_);
  }

  core::awaitable<TransferResult> send(HttpRequest req) override {
    auto job = [this, req = std::move(req)]() { return perform(req); };
    auto result = co_await core::spawn_blocking(std::move(job));
    co_return result;
  }

 private:
  CurlTransport() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  TransferResult perform(const HttpRequest& req) {
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(std::string("error sending request: could not create a transfer"));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(h, &curl_easy_cleanup);

    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Accept: application/json");
    // No 100-continue round trip before a body.
    list = curl_slist_append(list, "Expect:");
    if (req.json_body) list = curl_slist_append(list, "Content-Type: application/json");
    std::string auth;
    if (req.bearer) {
      auth = "Authorization: Bearer " + *req.bearer;
      list = curl_slist_append(list, auth.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
    if (!list) return std::unexpected(std::string("error sending request: out of memory"));

    Body body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request_time_limit_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request_time_limit_ms);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarvo-service/1.0.0");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (req.method == "POST") {
      // curl reads the body during the transfer: it must outlive this block.
      static const std::string no_body;
      const std::string& data = req.json_body ? *req.json_body : no_body;
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(h);
    if (!auth.empty()) {
      // The credential is not left behind in freed memory.
      std::fill(auth.begin(), auth.end(), '\0');
    }
    if (body.too_large) return std::unexpected(std::string("error reading response body: larger than 32 MiB"));
    if (rc != CURLE_OK) {
      std::string msg = "error sending request: ";
      msg += curl_easy_strerror(rc);
      if (errbuf[0]) {
        msg += ": ";
        msg += errbuf;
      }
      return std::unexpected(std::move(msg));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpReply{status, std::move(body.data)};
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

bool is_loopback_host(std::string host) {
  host = core::to_lower_ascii(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace

std::expected<std::shared_ptr<HttpTransport>, std::string> make_curl_transport() {
  try {
    return CurlTransport::make();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> check_cloud_base_url(std::string_view url) {
  const std::string text(url);
  auto refuse = [&](std::string why) {
    return std::unexpected("TARVO_CLOUD_URL " + why + ": " + text);
  };
  CURLU* u = curl_url();
  if (!u) return refuse("cannot be checked");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refuse("is not a valid URL");
  char* scheme = nullptr;
  char* host = nullptr;
  std::string s, h;
  if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) s = core::to_lower_ascii(scheme);
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) h = host;
  curl_free(scheme);
  curl_free(host);
  if (h.empty()) return refuse("has no host");
  if (s == "https") return text;
  if (s == "http" && is_loopback_host(h)) return text;
  return refuse("must be an https URL (plain http is accepted only for a loopback host)");
}

std::expected<std::string, std::string> cloud_base_url_from_env() {
  const char* v = std::getenv("TARVO_CLOUD_URL");
  if (!v || !*v) return std::string(default_cloud_base_url);
  return check_cloud_base_url(v);
}

}  // namespace tarvo::cloud
