// The libcurl transport and the check of the cloud's API root.
#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "cloud/client.hpp"
#include "core/curl_lib.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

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

// The parts of an absolute URL this check needs, from a strict reading of the
// generic URI grammar: anything outside it (spaces, backslashes, non-ASCII,
// stray '@' or '[', a bad escape or port) is refused rather than guessed at, so
// a URL accepted here names the same host for libcurl.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;  // absent: no "//" authority
};

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every character is one the grammar allows somewhere, and each '%' starts an escape.
bool uri_characters_ok(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '%') {
      if (i + 2 >= t.size() || !is_hex(t[i + 1]) || !is_hex(t[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && std::string_view(":/?#[]@").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Characters allowed in a userinfo (with ':') or a registered name (without).
bool plain_part_ok(std::string_view t, bool colon_ok) {
  for (char c : t) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != '%' && !(colon_ok && c == ':')) return false;
  }
  return true;
}

std::optional<UrlParts> split_url(std::string_view t) {
  if (!uri_characters_ok(t)) return std::nullopt;
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = t.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return std::nullopt;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlParts parts{core::to_lower_ascii(scheme), std::nullopt};
  std::string_view rest = t.substr(colon + 1);
  // '[' and ']' belong only around an IPv6 host.
  auto brackets_outside = [](std::string_view v) {
    return v.find_first_of("[]") != std::string_view::npos;
  };
  if (!rest.starts_with("//")) {
    if (brackets_outside(rest)) return std::nullopt;
    return parts;
  }
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos && brackets_outside(rest.substr(end))) return std::nullopt;
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!plain_part_ok(authority.substr(0, at), true)) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (brackets_outside(host.substr(1, host.size() - 2))) return std::nullopt;
  } else {
    std::size_t pc = authority.find(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    if (!plain_part_ok(host, false)) return std::nullopt;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  parts.host = std::string(host);
  return parts;
}

// Loopback as the URL names it: 127.0.0.0/8 as a dotted quad, [::1] or
// "localhost". Other spellings of an address (127.1, one decimal number,
// escapes) are not read as one.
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
  // Checked here rather than by libcurl, which is opened only for a transfer.
  auto parts = split_url(text);
  if (!parts) return refuse("is not a valid URL");
  const std::string& s = parts->scheme;
  const std::string h = parts->host.value_or("");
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
