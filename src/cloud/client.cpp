#include "cloud/client.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include "core/text.hpp"

namespace tarvo::cloud {

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

}  // namespace

CloudClient::CloudClient(std::shared_ptr<HttpTransport> http, std::string base_url, Clock clock)
    : http_(std::move(http)), base_url_(std::move(base_url)), clock_(std::move(clock)) {}

HttpRequest CloudClient::request(std::string_view method, std::string_view path,
                                 const std::optional<std::string>& bearer, const Json* body) const {
  HttpRequest req;
  req.method = std::string(method);
  req.url = base_url_ + std::string(path);
  req.bearer = bearer;
  // Texts from outside (an SSID, a device name) are made UTF-8 by the dump's lossy rule.
  if (body) req.json_body = core::dump_json(*body).value_or(std::string());
  return req;
}

core::awaitable<TransferResult> CloudClient::send(HttpRequest req) {
  if (req.json_body && !core::is_valid_utf8(*req.json_body))
    co_return std::unexpected(std::string("error encoding request body: not valid UTF-8"));
  auto t = co_await http_->send(std::move(req));
  co_return t;
}

namespace {
const std::optional<std::string> no_bearer;
}  // namespace

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::cloud_login(std::string email, std::string password) {
  model::LoginRequest body_record{std::move(email), std::move(password)};
  const Json body = to_json(body_record);
  HttpRequest req = request("POST", "/auth/login", no_bearer, &body);
  auto t = co_await send(std::move(req));
  auto r = read_cloud_reply<model::AuthResponse>(t);
  if (r) set_session(*r);
  co_return r;
}

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::cloud_register(std::string email, std::string password) {
  model::RegisterRequest body_record{std::move(email), std::move(password)};
  const Json body = to_json(body_record);
  HttpRequest req = request("POST", "/auth/register", no_bearer, &body);
  auto t = co_await send(std::move(req));
  auto r = read_cloud_reply<model::AuthResponse>(t);
  if (r) set_session(*r);
  co_return r;
}

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::refresh_session(std::string refresh_token) {
  model::RefreshRequest body_record{std::move(refresh_token)};
  const Json body = to_json(body_record);
  HttpRequest req = request("POST", "/auth/refresh", no_bearer, &body);
  auto t = co_await send(std::move(req));
  if (!t) co_return std::unexpected(CloudError::network(t.error()));
  if (!is_success(t->status)) co_return std::unexpected(CloudError::not_authenticated(static_cast<int>(t->status)));
  co_return decode_body<model::AuthResponse>(t->body);
}

core::awaitable<CloudResult<model::MeResponse>> CloudClient::fetch_me(std::string access_token) {
  const std::optional<std::string> bearer = std::move(access_token);
  HttpRequest req = request("GET", "/auth/me", bearer, nullptr);
  auto t = co_await send(std::move(req));
  if (!t) co_return std::unexpected(CloudError::network(t.error()));
  if (!is_success(t->status)) co_return std::unexpected(CloudError::not_authenticated(static_cast<int>(t->status)));
  co_return decode_body<model::MeResponse>(t->body);
}

core::awaitable<CloudResult<model::NetworkListResponse>> CloudClient::list_networks(std::string token) {
  const std::optional<std::string> bearer = std::move(token);
  HttpRequest req = request("GET", "/networks", bearer, nullptr);
  auto t = co_await send(std::move(req));
  co_return read_cloud_reply<model::NetworkListResponse>(t);
}

core::awaitable<CloudResult<model::Network>> CloudClient::create_network(std::string token, model::CreateNetwork net) {
  const std::optional<std::string> bearer = std::move(token);
  const Json body = to_json(net);
  HttpRequest req = request("POST", "/networks", bearer, &body);
  auto t = co_await send(std::move(req));
  co_return read_cloud_reply<model::Network>(t);
}

core::awaitable<CloudResult<model::SyncResponse>> CloudClient::upload_devices(std::string token, std::string network_id,
                                                                       model::SyncRequest sync) {
  const std::optional<std::string> bearer = std::move(token);
  const Json body = to_json(sync);
  const std::string path = "/networks/" + network_id + "/sync";
  HttpRequest req = request("POST", path, bearer, &body);
  auto t = co_await send(std::move(req));
  co_return read_cloud_reply<model::SyncResponse>(t);
}

void CloudClient::set_session(const model::AuthResponse& auth) {
  CloudSession s{auth.access_token, auth.refresh_token, auth.user.id, auth.user.email,
                 saturating_add(now(), auth.expires_in)};
  set_session(std::move(s));
}

void CloudClient::set_session(CloudSession s) {
  std::unique_lock lock(session_mutex_);
  session_ = std::move(s);
}

void CloudClient::clear_session() {
  std::unique_lock lock(session_mutex_);
  session_.reset();
}

bool CloudClient::is_authenticated() const {
  std::shared_lock lock(session_mutex_);
  return session_.has_value();
}

std::optional<std::pair<std::string, std::string>> CloudClient::get_tokens() const {
  std::shared_lock lock(session_mutex_);
  if (!session_) return std::nullopt;
  return std::pair{session_->access_token, session_->refresh_token};
}

std::optional<std::string> CloudClient::session_email() const {
  std::shared_lock lock(session_mutex_);
  if (!session_) return std::nullopt;
  return session_->email;
}

std::optional<CloudSession> CloudClient::session() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

core::awaitable<CloudResult<std::string>> CloudClient::get_valid_token() {
  {
    std::shared_lock lock(session_mutex_);
    if (!session_) co_return std::unexpected(CloudError::not_authenticated());
    // Written as a sum so an extreme expiry cannot overflow.
    if (session_->expires_at >= saturating_add(now(), token_renew_margin_s)) co_return session_->access_token;
  }
  // No session lock is held while the renewal is under way.
  std::string refresh;
  {
    std::shared_lock lock(session_mutex_);
    if (!session_) co_return std::unexpected(CloudError::not_authenticated());
    refresh = session_->refresh_token;
  }
  auto renewed = co_await refresh_session(std::move(refresh));
  if (!renewed) {
    if (renewed.error().kind == CloudError::Kind::NotAuthenticated) clear_session();
    co_return std::unexpected(renewed.error());
  }
  set_session(*renewed);
  co_return renewed->access_token;
}

std::expected<std::shared_ptr<CloudClient>, std::string> create_cloud_client(std::string base_url) {
  auto http = make_platform_transport();
  if (!http) return std::unexpected(std::string("Failed to create HTTP client"));
  return std::make_shared<CloudClient>(std::move(*http), std::move(base_url));
}

}  // namespace tarvo::cloud
