#include "http/origin.hpp"

#include <fmt/format.h>

#include "core/ipv4.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tarvo::http {
namespace {

bool is_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A refused Origin is text from anyone: shown printable, escaped and short.
std::string printable(std::string_view text) {
  constexpr std::size_t kShown = 120;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') out += static_cast<char>(c);
    else out += fmt::format("\\x{:02x}", c);
  }
  if (text.size() > kShown) out += "...";
  return out;
}

}  // namespace

std::optional<std::string> normalize_origin(std::string_view text) {
  if (text == "null") return std::string("null");
  std::string s = core::to_lower_ascii(text);
  std::string_view v = s;
  size_t sep = v.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(v[0])) return std::nullopt;
  std::string_view scheme = v.substr(0, sep);
  for (char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = v.substr(sep + 3);

  std::string_view host;
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : rest.substr(1, close - 1))
      if (!is_digit(c) && !(c >= 'a' && c <= 'f') && c != ':' && c != '.') return std::nullopt;
    host = rest.substr(0, close + 1);
  } else {
    size_t end = 0;
    while (end < rest.size() && (is_alpha(rest[end]) || is_digit(rest[end]) || rest[end] == '-' ||
                                 rest[end] == '.' || rest[end] == '_' || rest[end] == '~'))
      ++end;
    host = rest.substr(0, end);
    if (host.empty()) return std::nullopt;
  }
  rest.remove_prefix(host.size());

  std::optional<unsigned> port;
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned p = 0;
    for (char c : rest.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      p = p * 10 + static_cast<unsigned>(c - '0');
    }
    if (p > 65535) return std::nullopt;
    port = p;
  }
  if (port && ((scheme == "http" && *port == 80) || (scheme == "https" && *port == 443))) port.reset();

  std::string out = fmt::format("{}://{}", scheme, host);
  if (port) out += fmt::format(":{}", *port);
  return out;
}

bool is_loopback_origin(std::string_view normalized) {
  size_t sep = normalized.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view host = normalized.substr(sep + 3);
  if (host == "[::1]" || host.starts_with("[::1]:")) return true;
  if (host.starts_with("[")) return false;
  host = host.substr(0, host.find(':'));
  if (host.ends_with(".")) host.remove_suffix(1);  // the fully qualified form names the same host
  if (host == "localhost") return true;
  // A name under .localhost, made of non-empty labels.
  if (host.ends_with(".localhost") && !host.starts_with(".") && host.find("..") == std::string_view::npos)
    return true;
  auto a = core::read_ipv4(host);
  return a && a->is_loopback();
}

std::expected<void, std::string> OriginPolicy::allow(std::string_view value) {
  if (value == "*") {
    wildcard_ = true;
    return {};
  }
  auto n = normalize_origin(value);
  if (!n)
    return std::unexpected(
        fmt::format("not an origin: '{}' (expected scheme://host[:port], null or *)", printable(value)));
  allowed_.insert(std::move(*n));
  return {};
}

std::optional<std::string> OriginPolicy::admit(const std::optional<std::string>& origin) const {
  // No Origin header, or every origin allowed: the wildcard answer.
  if (!origin || wildcard_) return std::string("*");
  auto n = normalize_origin(*origin);
  if (!n) {
    warn_once(printable(*origin), false);
    return std::nullopt;
  }
  if ((*n != "null" && is_loopback_origin(*n)) || allowed_.contains(*n)) return *origin;
  warn_once(*n, true);
  return std::nullopt;
}

void OriginPolicy::warn_once(std::string_view origin, bool well_formed) const {
  {
    std::lock_guard lock(warned_mutex_);
    if (warned_.contains(origin)) return;
    if (warned_.size() >= kWarnedLimit) {
      if (warned_full_) return;
      warned_full_ = true;
      log::warn("http", "Refused requests from {} different origins; further ones are refused without a word",
                kWarnedLimit);
      return;
    }
    warned_.emplace(origin);
  }
  if (well_formed)
    log::warn("http", "Refused a request from origin {} (only this machine's pages may use the API; "
                      "--allow-origin {} admits it)", origin, origin);
  else
    log::warn("http", "Refused a request with an ill-formed Origin header '{}'", origin);
}

}  // namespace tarvo::http
