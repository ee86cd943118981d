// The sign-in of the LAN listeners: the gate the frame asks before routing, and
// the operations behind the sign-in, session and token routes.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/rules.hpp"
#include "access/store.hpp"
#include "access/throttle.hpp"
#include "core/json_described.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace tarvo::access {

// The bodies read, found by argument-dependent lookup as the described records' reader.
using core::read_json;

struct SignInRequest {
  std::string password;
};
BOOST_DESCRIBE_STRUCT(SignInRequest, (), (password))

struct CreateTokenRequest {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(CreateTokenRequest, (), (name))

inline constexpr std::size_t kMaxTokenName = 64;
// Password checks at once: each holds 64 MiB for about a tenth of a second.
inline constexpr int kMaxVerifications = 2;

struct Clocks {
  std::function<SysTime()> wall;
  std::function<SignInThrottle::Clock::time_point()> steady;
};

class Access {
 public:
  Access(std::shared_ptr<db::Database> db, ThrottleConfig throttle = {}, Clocks clocks = {});

  AccessStore& store() { return store_; }
  SignInThrottle& throttle() { return throttle_; }

  // A request a signed-out LAN client may make: the sign-in page's own files and the sign-in itself.
  void allow_signed_out(std::string method, std::string path);
  // What a signed-out browser is shown for a page; without it, a bare 401.
  void set_sign_in_page(std::function<http::Response()> page) { sign_in_page_ = std::move(page); }

  // Nothing: the request goes on to routing. Otherwise the answer that ends it.
  boost::asio::awaitable<std::optional<http::Response>> gate(http::Request& req, const http::ClientInfo& client);

  boost::asio::awaitable<http::Response> sign_in(http::Request& req);
  http::Response sign_out(http::Request& req);
  http::Response status(const http::Request& req) const;
  http::Response list_sessions(const http::Request& req);
  http::Response revoke_session(http::Request& req);
  http::Response revoke_all_sessions(http::Request& req);
  http::Response list_tokens();
  http::Response create_token(http::Request& req);
  http::Response revoke_token(http::Request& req);

 private:
  SysTime wall_now() const { return clocks_.wall ? clocks_.wall() : SysTime(std::chrono::system_clock::now()); }
  SignInThrottle::Clock::time_point steady_now() const {
    return clocks_.steady ? clocks_.steady() : SignInThrottle::Clock::now();
  }
  bool signed_out_allowed(const http::Request& req) const;
  http::Response refuse(const http::Request& req, bool clear_cookie) const;
  // Takes one of the password-check slots for `address`; false when none is free.
  bool begin_verification(const std::string& address);
  void end_verification(const std::string& address);

  AccessStore store_;
  SignInThrottle throttle_;
  Clocks clocks_;
  std::vector<std::pair<std::string, std::string>> signed_out_;
  std::function<http::Response()> sign_in_page_;
  std::mutex verifying_mutex_;
  std::set<std::string> verifying_;
};

}  // namespace tarvo::access
