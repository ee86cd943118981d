// The platform's HTTP(S) client: libcurl (opened at the first transfer) on
// Linux, WinHTTP on Windows. Calls block; callers run them on the blocking pool.
// TLS peer and host name are always verified, redirects are never followed and
// only http and https URLs are fetched.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform::http {

using Clock = std::chrono::steady_clock;

// What the caller wants of the reply body.
enum class BodyUse {
  keep,          // kept in Reply::body, up to Request::max_body bytes
  count,         // read to the end and counted only (Reply::body_bytes)
  stop_at_head,  // the transfer ends when the final (non-1xx) headers arrive
};

struct Request {
  std::string method = "GET";        // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines added to the defaults
  std::string_view body;             // sent with POST; must outlive the call
  BodyUse body_use = BodyUse::keep;
  std::size_t max_body = 0;          // for keep: a larger body fails with too_large
  long time_limit_ms = 0;            // whole transfer, connection included; 0: none
  // A transfer that neither sends nor receives a byte for this long has stalled
  // and ends as timed_out, however much of its time limit is left; 0: no check.
  long stall_ms = 0;
  std::string user_agent;
};

struct Reply {
  long status = 0;
  std::string body;               // BodyUse::keep only
  std::uint64_t body_bytes = 0;   // bytes of body received
  Clock::time_point headers_at;   // when the final headers arrived
  std::string retry_after;        // the final reply's Retry-After value, as sent (empty: none)
};

struct Error {
  enum class Kind {
    unavailable,  // the HTTP library could not be set up; every transfer fails the same way
    too_large,    // the body went past max_body
    transfer,     // resolution, connection, TLS or protocol failure
    timed_out,    // the time limit passed, or the transfer stalled
  };
  Kind kind;
  std::string text;  // the library's own reason
};

using Result = std::expected<Reply, Error>;

class Client {
 public:
  virtual ~Client() = default;
  // Safe to call from several threads at once.
  virtual Result perform(const Request& req) = 0;
};

// shared: one connection/DNS/TLS-session cache for every transfer of this client.
// Otherwise each transfer sets up everything afresh (what a measurement wants).
enum class Reuse { shared, none };
std::unique_ptr<Client> make_client(Reuse reuse);

}  // namespace tarvo::platform::http
