// The webhook and ntfy sinks: one POST per message through the platform's HTTP client.
#include "notify/sinks.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/hmac.hpp"
#include "platform/http_client.hpp"

namespace tarvo::notify {
namespace {

constexpr long kTimeLimitMs = 10000;

// The library's reason with the URL and its path taken out: they may hold the token.
std::string scrub(std::string text, std::string_view secret, std::string_view shown) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + shown.size()))
    text.replace(at, secret.size(), shown);
  return text;
}

class WebhookSink : public Sink {
 public:
  WebhookSink(std::string url, std::optional<std::string> secret, bool ntfy,
              std::shared_ptr<platform::http::Client> client)
      : url_(std::move(url)), secret_(std::move(secret)), ntfy_(ntfy), client_(std::move(client)) {}

  std::string kind() const override { return ntfy_ ? "ntfy" : "webhook"; }
  std::string destination() const override { return url_; }
  std::string describe() const override { return fmt::format("{} {}", kind(), url_for_log(url_)); }

  Attempt deliver(const Outgoing& m) override {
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
    if (m.item.test) req.headers.push_back("X-Tarvo-Test: 1");
    if (secret_) req.headers.push_back("X-Tarvo-Signature: sha256=" + platform::hmac_sha256_hex(*secret_, body));
    req.body = body;
    auto r = client_->perform(req);
    if (!r) return Attempt::again(scrubbed(r.error().text));
    return attempt_for(r->status, r->retry_after);
  }

 private:
  std::string scrubbed(std::string text) const {
    const std::string shown = url_for_log(url_);
    text = scrub(std::move(text), url_, shown);
    // The path alone (and the query), where a token usually is.
    if (auto start = url_.find("://"); start != std::string::npos)
      if (auto path = url_.find_first_of("/?#", start + 3); path != std::string::npos && url_.size() - path > 1)
        text = scrub(std::move(text), std::string_view(url_).substr(path), "(path hidden)");
    return text;
  }

  std::string url_;
  std::optional<std::string> secret_;
  bool ntfy_;
  std::shared_ptr<platform::http::Client> client_;
};

}  // namespace

Attempt attempt_for(long status, std::string_view retry_after) {
  if (status >= 200 && status <= 299) return Attempt::ok();
  Attempt a = Attempt::again(fmt::format("answered status {}", status));
  // 408 and 429 say "not now"; any other 4xx says the message itself is refused.
  if (status >= 400 && status <= 499 && status != 408 && status != 429) a.outcome = Attempt::Outcome::refused;
  if (status == 429 || status == 503) {
    // Retry-After in seconds; its date form falls back to the backoff.
    unsigned long long secs = 0;
    auto [end, ec] = std::from_chars(retry_after.data(), retry_after.data() + retry_after.size(), secs);
    if (ec == std::errc() && end == retry_after.data() + retry_after.size() && !retry_after.empty())
      a.retry_after = std::chrono::seconds(std::min<unsigned long long>(secs, 86400));
  }
  return a;
}

std::shared_ptr<Sink> make_webhook_sink(std::string url, std::optional<std::string> secret, bool ntfy) {
  std::shared_ptr<platform::http::Client> client = platform::http::make_client(platform::http::Reuse::shared);
  return std::make_shared<WebhookSink>(std::move(url), std::move(secret), ntfy, std::move(client));
}

}  // namespace tarvo::notify
