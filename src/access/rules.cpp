#include "access/rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tarvo::access {

SessionTimes start_session(SysTime now) { return SessionTimes{now, now + std::min<SysTime::duration>(kSessionIdle, kSessionMaxAge)}; }

bool session_alive(const SessionTimes& t, SysTime now) { return now < t.expires && now < t.created + kSessionMaxAge; }

SysTime extended_expiry(const SessionTimes& t, SysTime now) {
  return std::min<SysTime>(now + kSessionIdle, t.created + kSessionMaxAge);
}

bool expiry_worth_storing(const SessionTimes& t, SysTime extended) { return extended - t.expires > kExpiryWriteStep; }

std::optional<std::string> password_problem(std::string_view password) {
  std::size_t chars = 0;
  for (unsigned char c : password) {
    if (c < 0x20 || c == 0x7f) return "the password holds a control character";
    if ((c & 0xC0) != 0x80) ++chars;
  }
  if (chars < kMinPasswordLength) return fmt::format("the password is shorter than {} characters", kMinPasswordLength);
  if (password.size() > kMaxPasswordLength) return fmt::format("the password is longer than {} bytes", kMaxPasswordLength);
  return std::nullopt;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  std::optional<std::string> found;
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) != name) continue;
    if (found) return std::nullopt;
    std::string_view v = trim(pair.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    found.emplace(v);
  }
  return found;
}

std::optional<std::string> bearer_token(std::string_view header) {
  header = trim(header);
  if (header.size() < 7 || core::to_lower_ascii(header.substr(0, 7)) != "bearer ") return std::nullopt;
  std::string_view t = trim(header.substr(7));
  if (t.empty() || t.find_first_of(" \t,") != std::string_view::npos) return std::nullopt;
  return std::string(t);
}

std::string session_cookie(std::string_view value, std::chrono::seconds max_age, bool secure) {
  return fmt::format("{}={}; Max-Age={}; Path=/; HttpOnly; SameSite=Strict{}", kSessionCookie, value, max_age.count(),
                     secure ? "; Secure" : "");
}

std::string cleared_session_cookie(bool secure) { return session_cookie("", std::chrono::seconds(0), secure); }

std::string referer_origin(std::string_view referer) {
  size_t scheme_end = referer.find("://");
  if (scheme_end == std::string_view::npos) return {};
  size_t host_end = referer.find_first_of("/?#", scheme_end + 3);
  std::string_view o = referer.substr(0, host_end);
  if (o.size() == scheme_end + 3) return {};
  return core::to_lower_ascii(o);
}

}  // namespace tarvo::access
