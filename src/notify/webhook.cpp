// The webhook and ntfy sinks: one POST per message through the platform's HTTP client.
#include "notify/sinks.hpp"

#include <fmt/format.h>

#include "platform/hmac.hpp"
#include "platform/http_client.hpp"

namespace tarvo::notify {
namespace {

constexpr long kTimeLimitMs = 10000;

class WebhookSink : public Sink {
 public:
  WebhookSink(std::string url, std::optional<std::string> secret, bool ntfy,
              std::shared_ptr<platform::http::Client> client)
      : url_(std::move(url)), secret_(std::move(secret)), ntfy_(ntfy), client_(std::move(client)) {}

  std::string kind() const override { return ntfy_ ? "ntfy" : "webhook"; }
  std::string destination() const override { return url_; }
  std::string describe() const override { return fmt::format("{} {}", kind(), url_for_log(url_)); }

  bool deliver(const Outgoing& m, std::string& failure) override {
    platform::http::Request req;
    req.method = "POST";
    req.url = url_;
    req.body_use = platform::http::BodyUse::count;
    req.time_limit_ms = kTimeLimitMs;
    req.user_agent = "tarvo-service";
    std::string body;
    if (ntfy_) {
      NtfyMessage n = ntfy_message(m.item, m.device, m.custom_name);
      body = std::move(n.body);
      req.headers.push_back("Content-Type: text/plain; charset=utf-8");
      req.headers.push_back("Title: " + n.title);
    } else {
      body = m.json;
      req.headers.push_back("Content-Type: application/json");
    }
    if (secret_) req.headers.push_back("X-Tarvo-Signature: sha256=" + platform::hmac_sha256_hex(*secret_, body));
    req.body = body;
    auto r = client_->perform(req);
    if (!r) {
      failure = r.error().text;
      return false;
    }
    if (r->status < 200 || r->status > 299) {
      failure = fmt::format("answered status {}", r->status);
      return false;
    }
    return true;
  }

 private:
  std::string url_;
  std::optional<std::string> secret_;
  bool ntfy_;
  std::shared_ptr<platform::http::Client> client_;
};

}  // namespace

std::shared_ptr<Sink> make_webhook_sink(std::string url, std::optional<std::string> secret, bool ntfy) {
  std::shared_ptr<platform::http::Client> client = platform::http::make_client(platform::http::Reuse::shared);
  return std::make_shared<WebhookSink>(std::move(url), std::move(secret), ntfy, std::move(client));
}

}  // namespace tarvo::notify
