// The libcurl client. Creating one loads nothing: libcurl (and, for a shared
// client, the connection/DNS/TLS-session cache) is set up by the first
// transfer, so a service that never makes one never maps libcurl.
#include "platform/http_client.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/linux/curl_lib.hpp"

namespace tarvo::platform::http {

namespace {

using curl::Api;

struct Sink {
  const Api* api = nullptr;
  CURL* handle = nullptr;
  const Request* req = nullptr;
  Reply* reply = nullptr;
  bool too_large = false;
  bool at_head = false;
  // Stall watch: when a byte last went either way, and the count then.
  Clock::time_point last_moved = Clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
};

// libcurl calls this about once a second even while nothing moves, so a
// transfer that has stalled is seen within a second of its stall time.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* s = static_cast<Sink*>(ud);
  auto now = Clock::now();
  if (dlnow + ulnow != s->moved) {
    s->moved = dlnow + ulnow;
    s->last_moved = now;
    return 0;
  }
  if (now - s->last_moved >= std::chrono::milliseconds(s->req->stall_ms)) {
    s->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

std::size_t on_header(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* s = static_cast<Sink*>(ud);
  std::size_t len = size * n;
  s->last_moved = Clock::now();  // header bytes count as arriving, though not in the progress figures
  std::string_view line(buf, len);
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.starts_with("HTTP/")) {
    s->reply->retry_after.clear();  // a new reply (after a 1xx) starts
  } else if (line.size() > kRetryAfter.size() && core::to_lower_ascii(line.substr(0, kRetryAfter.size())) == kRetryAfter) {
    std::string_view v = line.substr(kRetryAfter.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    s->reply->retry_after = std::string(v.substr(0, 64));
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    s->api->info<CURLINFO_RESPONSE_CODE>(s->handle, &code);
    if (code >= 200) {
      s->reply->headers_at = Clock::now();
      s->reply->status = code;
      if (s->req->body_use == BodyUse::stop_at_head) {
        s->at_head = true;
        return 0;  // aborts the transfer: the headers are all that is wanted
      }
    }
  }
  return len;
}

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto* s = static_cast<Sink*>(ud);
  std::size_t len = size * n;
  if (s->req->body_use == BodyUse::keep) {
    if (s->reply->body.size() + len > s->req->max_body) {
      s->too_large = true;
      return 0;  // aborts the transfer
    }
    s->reply->body.append(ptr, len);
  }
  s->reply->body_bytes += len;
  return len;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(Reuse reuse) : reuse_(reuse) {}

  ~CurlClient() override {
    if (share_) api_->share_cleanup(share_);
  }

  Result perform(const Request& req) override {
    auto loaded = ready();
    if (!loaded) return std::unexpected(Error{Error::Kind::unavailable, loaded.error()});
    const Api& api = **loaded;
    CURL* h = api.easy_init();
    if (!h) return std::unexpected(Error{Error::Kind::transfer, "could not create a transfer"});
    auto cleanup = [&api](CURL* c) { api.easy_cleanup(c); };
    std::unique_ptr<CURL, decltype(cleanup)> handle(h, cleanup);

    curl_slist* list = nullptr;
    // No 100-continue round trip before a body: its wait would count as transfer time.
    list = api.slist_append(list, "Expect:");
    for (const auto& line : req.headers) {
      if (list) list = api.slist_append(list, line.c_str());
    }
    auto free_list = [&api](curl_slist* l) { api.slist_free_all(l); };
    std::unique_ptr<curl_slist, decltype(free_list)> headers(list, free_list);
    if (!list) return std::unexpected(Error{Error::Kind::transfer, "out of memory"});

    Reply reply;
    Sink sink{&api, h, &req, &reply};
    char errbuf[CURL_ERROR_SIZE] = {0};
    api.set<CURLOPT_URL>(h, req.url.c_str());
    if (share_) api.set<CURLOPT_SHARE>(h, share_);
    api.set<CURLOPT_NOSIGNAL>(h, 1L);
    if (req.time_limit_ms > 0) api.set<CURLOPT_TIMEOUT_MS>(h, req.time_limit_ms);
    // Setting up the connection moves no counted bytes: a stall there is its time-out.
    if (long connect_ms = req.stall_ms > 0 && (req.time_limit_ms <= 0 || req.stall_ms < req.time_limit_ms)
                              ? req.stall_ms
                              : req.time_limit_ms;
        connect_ms > 0)
      api.set<CURLOPT_CONNECTTIMEOUT_MS>(h, connect_ms);
    if (req.stall_ms > 0) {
      api.set<CURLOPT_NOPROGRESS>(h, 0L);
      api.set<CURLOPT_XFERINFOFUNCTION>(h, &on_progress);
      api.set<CURLOPT_XFERINFODATA>(h, static_cast<void*>(&sink));
    }
    api.set<CURLOPT_SSL_VERIFYPEER>(h, 1L);
    api.set<CURLOPT_SSL_VERIFYHOST>(h, 2L);
    api.set<CURLOPT_FOLLOWLOCATION>(h, 0L);
    api.set<CURLOPT_PROTOCOLS_STR>(h, "http,https");
    if (!req.user_agent.empty()) api.set<CURLOPT_USERAGENT>(h, req.user_agent.c_str());
    api.set<CURLOPT_HTTPHEADER>(h, list);
    api.set<CURLOPT_ERRORBUFFER>(h, static_cast<char*>(errbuf));
    api.set<CURLOPT_HEADERFUNCTION>(h, &on_header);
    api.set<CURLOPT_HEADERDATA>(h, &sink);
    api.set<CURLOPT_WRITEFUNCTION>(h, &on_body);
    api.set<CURLOPT_WRITEDATA>(h, &sink);
    if (req.method == "POST") {
      api.set<CURLOPT_POST>(h, 1L);
      api.set<CURLOPT_POSTFIELDSIZE_LARGE>(h, static_cast<curl_off_t>(req.body.size()));
      // A null pointer here would make curl read the body from a callback.
      api.set<CURLOPT_POSTFIELDS>(h, req.body.empty() ? "" : req.body.data());
    } else {
      api.set<CURLOPT_HTTPGET>(h, 1L);
    }

    CURLcode rc = api.easy_perform(h);
    if (sink.at_head) return reply;
    if (sink.too_large) return std::unexpected(Error{Error::Kind::too_large, "larger than the limit"});
    if (sink.stalled)
      return std::unexpected(Error{Error::Kind::timed_out, fmt::format("nothing moved for {} ms", req.stall_ms)});
    if (rc != CURLE_OK) {
      std::string msg = api.easy_strerror(rc);
      if (errbuf[0]) {
        msg += ": ";
        msg += errbuf;
      }
      return std::unexpected(
          Error{rc == CURLE_OPERATION_TIMEDOUT ? Error::Kind::timed_out : Error::Kind::transfer, std::move(msg)});
    }
    long status = 0;
    api.info<CURLINFO_RESPONSE_CODE>(h, &status);
    reply.status = status;
    return reply;
  }

 private:
  // libcurl and, when shared, the cache, made once; a failure is kept and every
  // transfer reports it.
  std::expected<const Api*, std::string> ready() {
    std::call_once(ready_once_, [this] {
      auto api = curl::load();
      if (!api) {
        ready_ = std::unexpected("libcurl could not be loaded: " + api.error());
        return;
      }
      if (reuse_ == Reuse::shared) {
        CURLSH* sh = (*api)->share_init();
        if (!sh) {
          ready_ = std::unexpected(std::string("curl_share_init failed"));
          return;
        }
        (*api)->share_set_locks(sh, &CurlClient::lock, &CurlClient::unlock, this);
        (*api)->share_data(sh, CURL_LOCK_DATA_DNS);
        (*api)->share_data(sh, CURL_LOCK_DATA_SSL_SESSION);
        (*api)->share_data(sh, CURL_LOCK_DATA_CONNECT);
        share_ = sh;
      }
      api_ = *api;
      ready_ = api_;
    });
    return ready_;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  Reuse reuse_;
  std::once_flag ready_once_;
  std::expected<const Api*, std::string> ready_ = std::unexpected(std::string("not set up"));
  const Api* api_ = nullptr;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace

std::unique_ptr<Client> make_client(Reuse reuse) { return std::make_unique<CurlClient>(reuse); }

}  // namespace tarvo::platform::http
