// The service's transport: the platform's HTTP client with one shared
// connection cache, transfers on the blocking pool.
#include <algorithm>
#include <memory>
#include <mutex>

#include "cloud/client.hpp"
#include "core/log.hpp"
#include "platform/http_client.hpp"

namespace tarvo::cloud {

namespace {

namespace http = platform::http;

// A reply larger than this is not a record we read; stop instead of holding it.
constexpr std::size_t max_reply_bytes = 32u << 20;

class PlatformTransport final : public HttpTransport {
 public:
  PlatformTransport() : client_(http::make_client(http::Reuse::shared)) {}

  core::awaitable<TransferResult> send(HttpRequest req) override {
    auto job = [this, req = std::move(req)]() { return perform(req); };
    auto result = co_await core::spawn_blocking(std::move(job));
    co_return result;
  }

 private:
  TransferResult perform(const HttpRequest& req) {
    http::Request out;
    out.method = req.method;
    out.url = req.url;
    out.headers.push_back("Accept: application/json");
    if (req.json_body) out.headers.push_back("Content-Type: application/json");
    if (req.bearer) out.headers.push_back("Authorization: Bearer " + *req.bearer);
    if (req.json_body) out.body = *req.json_body;
    out.body_use = http::BodyUse::keep;
    out.max_body = max_reply_bytes;
    out.time_limit_ms = request_time_limit_ms;
    out.user_agent = "tarvo-service/1.0.0";

    auto reply = client_->perform(out);
    if (req.bearer) {
      // The credential is not left behind in freed memory.
      auto& auth = out.headers.back();
      std::fill(auth.begin(), auth.end(), '\0');
    }
    if (!reply) {
      const auto& e = reply.error();
      if (e.kind == http::Error::Kind::too_large) {
        return std::unexpected(std::string("error reading response body: larger than 32 MiB"));
      }
      if (e.kind == http::Error::Kind::unavailable) {
        // The answer never changes, so once is enough in the log.
        std::call_once(told_unavailable_, [&] { log::error("cloud", "{}", e.text); });
      }
      return std::unexpected("error sending request: " + e.text);
    }
    return HttpReply{reply->status, std::move(reply->body)};
  }

  std::unique_ptr<http::Client> client_;
  std::once_flag told_unavailable_;
};

}  // namespace

std::expected<std::shared_ptr<HttpTransport>, std::string> make_platform_transport() {
  try {
    return std::make_shared<PlatformTransport>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tarvo::cloud
