// CloudClient: the only code that talks to the cloud service; owns the HTTP
// client, the API root and the signed-in session.
#pragma once
#include <cstdint>
#include <expected>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/records.hpp"
#include "core/async.hpp"

namespace tarvo::db { class Database; }

namespace tarvo::cloud {

// One request as the client hands it to the transport.
struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::optional<std::string> bearer;     // access token for the Authorization header
  std::optional<std::string> json_body;  // sent as application/json
};

// Carries requests out; the platform's HTTP client in the service, an in-process
// fake in tests.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual core::awaitable<TransferResult> send(HttpRequest req) = 0;
};

// Every request, connection and reply included, ends after this long.
inline constexpr long request_time_limit_ms = 30'000;

// The platform's HTTP client (libcurl on Linux, WinHTTP on Windows): TLS peer and
// host name verified, one shared connection cache, transfers on the blocking pool.
std::expected<std::shared_ptr<HttpTransport>, std::string> make_platform_transport();

inline constexpr std::string_view default_cloud_base_url = "https://cloud.tarvo.app/cloud/api";

// Accepts https, and plain http only when the host is a loopback address.
std::expected<std::string, std::string> check_cloud_base_url(std::string_view url);
// TARVO_CLOUD_URL when set (and non-empty), otherwise the built-in root; checked.
std::expected<std::string, std::string> cloud_base_url_from_env();

struct CloudSession {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string email;
  std::int64_t expires_at = 0;  // Unix seconds
};

// Seconds of validity below which get_valid_token renews first.
inline constexpr std::int64_t token_renew_margin_s = 300;

std::int64_t unix_now();

class CloudClient {
 public:
  using Clock = std::function<std::int64_t()>;
  CloudClient(std::shared_ptr<HttpTransport> http, std::string base_url, Clock clock = unix_now);

  const std::string& cloud_base_url() const { return base_url_; }

  // Sign-in and registration set the session before returning.
  core::awaitable<CloudResult<model::AuthResponse>> cloud_login(std::string email, std::string password);
  core::awaitable<CloudResult<model::AuthResponse>> cloud_register(std::string email, std::string password);
  // A status outside 200-299 is NotAuthenticated (no error body is read); the
  // session is not touched.
  core::awaitable<CloudResult<model::AuthResponse>> refresh_session(std::string refresh_token);
  // Same: a refusal of the token is NotAuthenticated.
  core::awaitable<CloudResult<model::MeResponse>> fetch_me(std::string access_token);
  core::awaitable<CloudResult<model::NetworkListResponse>> list_networks(std::string token);
  core::awaitable<CloudResult<model::Network>> create_network(std::string token, model::CreateNetwork net);
  core::awaitable<CloudResult<model::SyncResponse>> upload_devices(std::string token, std::string network_id,
                                                            model::SyncRequest req);

  void set_session(const model::AuthResponse& auth);
  void set_session(CloudSession s);
  void clear_session();
  // Every change of the session counts one; a check that ran without the session
  // lock applies its outcome only if nothing changed the session meanwhile.
  std::uint64_t session_generation() const;
  bool set_session_if_unchanged(std::uint64_t generation, CloudSession s);

  // Where the session's tokens are kept between runs (the database, protected, in
  // the service). Without one, nothing is kept.
  struct TokenStore {
    std::function<void(const std::string& access, const std::string& refresh)> save;
    std::function<void()> forget;
  };
  void set_token_store(TokenStore store);
  // Keeps the session's tokens, or forgets the kept ones when signed out: after
  // a sign-in, a renewal or a sign-out. Calls are taken one at a time and each
  // writes the session as it is then, so the last one leaves the newest tokens.
  void store_session();
  // Forgets the kept tokens only if the session has not changed since
  // `generation` (a sign-in meanwhile keeps its own).
  void forget_stored_if_unchanged(std::uint64_t generation);
  bool is_authenticated() const;
  std::optional<std::pair<std::string, std::string>> get_tokens() const;
  std::optional<std::string> session_email() const;
  std::optional<CloudSession> session() const;

  // An access token with more than the margin left, renewed first when needed.
  // Callers that find the token due while a renewal is under way wait for that
  // one (a cloud that rotates refresh tokens refuses the second use of one). A
  // renewal replaces the kept tokens; a refused one empties the session. The
  // outcome of a renewal applies only to the session it was started for: a
  // sign-out or a new sign-in meanwhile stays.
  core::awaitable<CloudResult<std::string>> get_valid_token();

  std::int64_t now() const { return clock_(); }

 private:
  // g++ 12 can destroy a temporary of a co_await full-expression twice, so callers
  // build the request as a named value first and pass only named values.
  HttpRequest request(std::string_view method, std::string_view path, const std::optional<std::string>& bearer,
                      const Json* body) const;
  core::awaitable<TransferResult> send(HttpRequest req);
  // Signs in or up with `body` at `path`; a good answer becomes the session.
  core::awaitable<CloudResult<model::AuthResponse>> open_session(std::string_view path, const Json& body);

  struct Renewal;
  core::awaitable<CloudResult<std::string>> renew(std::shared_ptr<Renewal> r, std::string refresh);
  void renewal_ended(const std::shared_ptr<Renewal>& r, CloudResult<std::string> outcome);

  std::shared_ptr<HttpTransport> http_;
  std::string base_url_;
  Clock clock_;
  mutable std::shared_mutex session_mutex_;
  std::optional<CloudSession> session_;
  std::uint64_t generation_ = 0;       // under session_mutex_
  std::shared_ptr<Renewal> renewal_;   // under session_mutex_: the renewal under way
  std::mutex store_mutex_;             // one store_session at a time
  TokenStore store_;
};

// The client of the service: the platform transport (set up at the first transfer) and the given
// root. "Failed to create HTTP client" when the transport cannot be built.
std::expected<std::shared_ptr<CloudClient>, std::string> create_cloud_client(std::string base_url);

// Turns the stored tokens back into a session at start-up. Tokens are deleted only
// when the cloud refuses them; an unreachable or garbled cloud keeps them for the
// next start. Renewed tokens replace the stored ones. It may run while the API
// serves: a sign-in or sign-out meanwhile wins over its outcome.
core::awaitable<void> restore_cloud_session(db::Database& db, CloudClient& cloud);

}  // namespace tarvo::cloud
