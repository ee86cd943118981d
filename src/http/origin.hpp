// Which web origins may use the API: pages served from this machine and the
// webview shells of desktop interfaces (loopback hosts, any scheme and port),
// those the command line adds, and no other. A request without an Origin header
// (curl, native clients) is not a browser page's and is served.
#pragma once
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarvo::http {

// "scheme://host[:port]" with scheme and host in lower case and a default port
// (80 for http, 443 for https) left out, or "null"; nothing when `text` is not an
// origin (a path, user info, a bad port, characters no origin holds).
std::optional<std::string> normalize_origin(std::string_view text);

// True when a normalized origin's host is "localhost", a name under
// ".localhost", an address in 127.0.0.0/8 or [::1].
bool is_loopback_origin(std::string_view normalized);

class OriginPolicy {
 public:
  // How many refused origins are remembered so each is warned of once.
  static constexpr std::size_t kWarnedLimit = 256;

  OriginPolicy() = default;
  OriginPolicy(const OriginPolicy&) = delete;
  OriginPolicy& operator=(const OriginPolicy&) = delete;

  // Adds one --allow-origin value: an exact origin, "null", or "*" (any origin,
  // every answer with the wildcard). The message says why a value is refused.
  std::expected<void, std::string> allow(std::string_view value);
  bool wildcard() const { return wildcard_; }

  // The value of access-control-allow-origin for a request with this Origin,
  // or nothing when the request is refused. The first refusal of each origin is
  // logged at WARN.
  std::optional<std::string> admit(const std::optional<std::string>& origin) const;

 private:
  void warn_once(std::string_view origin, bool well_formed) const;

  bool wildcard_ = false;
  std::set<std::string, std::less<>> allowed_;
  mutable std::mutex warned_mutex_;
  mutable std::set<std::string, std::less<>> warned_;
  mutable bool warned_full_ = false;
};

}  // namespace tarvo::http
