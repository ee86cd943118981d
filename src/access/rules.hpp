// The pure rules of signing in: session lifetimes, the password rule, and reading
// the credentials a request carries.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/time_text.hpp"

namespace tarvo::access {

using core::SysTime;

// A session lives a week past its last use, and never more than a month past its sign-in.
inline constexpr std::chrono::hours kSessionIdle{24 * 7};
inline constexpr std::chrono::hours kSessionMaxAge{24 * 30};
// A newer expiry is written back only when it moves by more than this, so a page
// that polls does not write on every request.
inline constexpr std::chrono::minutes kExpiryWriteStep{1};

struct SessionTimes {
  SysTime created;
  SysTime expires;
};

SessionTimes start_session(SysTime now);
// True while the session may be used at `now`.
bool session_alive(const SessionTimes& t, SysTime now);
// The expiry after a use at `now` (the session must be alive).
SysTime extended_expiry(const SessionTimes& t, SysTime now);
// Whether the extended expiry is worth writing back.
bool expiry_worth_storing(const SessionTimes& t, SysTime extended);

inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 1024;
// The reason a password cannot be used, or nothing when it can. Length counts
// characters (UTF-8 code points), not bytes.
std::optional<std::string> password_problem(std::string_view password);

inline constexpr std::string_view kSessionCookie = "tarvo_session";
// API tokens carry a prefix so they are told from session cookies (and found by secret scanners).
inline constexpr std::string_view kTokenPrefix = "tarvo_";

// The value of cookie `name` in a Cookie header ("a=1; b=2"); nothing when absent
// or given twice (a second one may be planted by a neighbouring site).
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// The credentials of an "Authorization: Bearer X" header.
std::optional<std::string> bearer_token(std::string_view header);

// The Set-Cookie value that starts a session (Secure under TLS) or ends one.
std::string session_cookie(std::string_view value, std::chrono::seconds max_age, bool secure);
std::string cleared_session_cookie(bool secure);

// The origin (scheme://host[:port]) a Referer URL names; empty when it names none.
std::string referer_origin(std::string_view referer);

}  // namespace tarvo::access
