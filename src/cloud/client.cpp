#include "cloud/client.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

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

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::open_session(std::string_view path, const Json& body) {
  HttpRequest req = request("POST", path, no_bearer, &body);
  auto t = co_await send(std::move(req));
  auto r = read_cloud_reply<model::AuthResponse>(t);
  if (r) set_session(*r);
  co_return r;
}

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::cloud_login(std::string email, std::string password) {
  model::LoginRequest body_record{std::move(email), std::move(password)};
  const Json body = to_json(body_record);
  co_return co_await open_session("/auth/login", body);
}

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::cloud_register(std::string email, std::string password) {
  model::RegisterRequest body_record{std::move(email), std::move(password)};
  const Json body = to_json(body_record);
  co_return co_await open_session("/auth/register", body);
}

core::awaitable<CloudResult<model::AuthResponse>> CloudClient::refresh_session(std::string refresh_token) {
  model::RefreshRequest body_record{std::move(refresh_token)};
  const Json body = to_json(body_record);
  HttpRequest req = request("POST", "/auth/refresh", no_bearer, &body);
  auto t = co_await send(std::move(req));
  co_return read_session_reply<model::AuthResponse>(t);
}

core::awaitable<CloudResult<model::MeResponse>> CloudClient::fetch_me(std::string access_token) {
  const std::optional<std::string> bearer = std::move(access_token);
  HttpRequest req = request("GET", "/auth/me", bearer, nullptr);
  auto t = co_await send(std::move(req));
  co_return read_session_reply<model::MeResponse>(t);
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
  ++generation_;
}

void CloudClient::clear_session() {
  std::unique_lock lock(session_mutex_);
  session_.reset();
  ++generation_;
}

std::uint64_t CloudClient::session_generation() const {
  std::shared_lock lock(session_mutex_);
  return generation_;
}

bool CloudClient::set_session_if_unchanged(std::uint64_t generation, CloudSession s) {
  std::unique_lock lock(session_mutex_);
  if (generation_ != generation) return false;
  session_ = std::move(s);
  ++generation_;
  return true;
}

void CloudClient::set_token_store(TokenStore store) {
  std::lock_guard lock(store_mutex_);
  store_ = std::move(store);
}

void CloudClient::store_session() {
  std::lock_guard lock(store_mutex_);
  if (!store_.save || !store_.forget) return;
  // Read under the store's turn: a later call reads a later session.
  auto tokens = get_tokens();
  if (tokens)
    store_.save(tokens->first, tokens->second);
  else
    store_.forget();
}

void CloudClient::forget_stored_if_unchanged(std::uint64_t generation) {
  std::lock_guard lock(store_mutex_);
  if (!store_.forget || session_generation() != generation) return;
  store_.forget();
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

using RenewalChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One renewal under way: its outcome once known, and the callers waiting for it.
struct CloudClient::Renewal {
  std::mutex mutex;
  std::optional<CloudResult<std::string>> outcome;
  std::vector<std::shared_ptr<RenewalChannel>> waiters;
};

namespace {

// Ends a renewal whose caller went away before the cloud answered (its task was
// destroyed): the callers waiting for it are not left waiting for good.
struct AbandonedRenewal {
  std::function<void()> end;
  ~AbandonedRenewal() {
    if (end) end();
  }
};

}  // namespace

void CloudClient::renewal_ended(const std::shared_ptr<Renewal>& r, CloudResult<std::string> outcome) {
  {
    std::unique_lock lock(session_mutex_);
    if (renewal_ == r) renewal_.reset();
  }
  std::vector<std::shared_ptr<RenewalChannel>> waiters;
  {
    std::lock_guard lock(r->mutex);
    r->outcome = std::move(outcome);
    waiters = std::move(r->waiters);
  }
  for (auto& w : waiters) w->try_send(boost::system::error_code{});
}

core::awaitable<CloudResult<std::string>> CloudClient::renew(std::shared_ptr<Renewal> r, std::string refresh) {
  AbandonedRenewal guard{[this, r] { renewal_ended(r, std::unexpected(CloudError::network("token renewal abandoned"))); }};
  const std::string used = refresh;
  auto renewed = co_await refresh_session(std::move(refresh));
  guard.end = nullptr;
  CloudResult<std::string> outcome;
  if (!renewed) {
    if (renewed.error().kind == CloudError::Kind::NotAuthenticated) {
      // Only the session the refused token belongs to ends.
      std::unique_lock lock(session_mutex_);
      if (session_ && session_->refresh_token == used) {
        session_.reset();
        ++generation_;
      }
    }
    outcome = std::unexpected(renewed.error());
  } else {
    CloudSession next{renewed->access_token, renewed->refresh_token, renewed->user.id, renewed->user.email,
                      saturating_add(now(), renewed->expires_in)};
    bool applied = false;
    {
      std::unique_lock lock(session_mutex_);
      if (session_ && session_->refresh_token == used) {
        session_ = std::move(next);
        ++generation_;
        applied = true;
      }
    }
    // The cloud may have spent the old refresh token: the kept one must be the new.
    if (applied) store_session();
    outcome = renewed->access_token;
  }
  renewal_ended(r, outcome);
  co_return outcome;
}

core::awaitable<CloudResult<std::string>> CloudClient::get_valid_token() {
  std::shared_ptr<Renewal> renewal;
  bool lead = false;
  std::string refresh;
  {
    std::unique_lock lock(session_mutex_);
    if (!session_) co_return std::unexpected(CloudError::not_authenticated());
    // Written as a sum so an extreme expiry cannot overflow.
    if (session_->expires_at >= saturating_add(now(), token_renew_margin_s)) co_return session_->access_token;
    if (!renewal_) {
      renewal_ = std::make_shared<Renewal>();
      lead = true;
      refresh = session_->refresh_token;
    }
    renewal = renewal_;
  }
  // No session lock is held while the renewal is under way.
  if (lead) co_return co_await renew(std::move(renewal), std::move(refresh));

  auto ex = co_await boost::asio::this_coro::executor;
  auto done = std::make_shared<RenewalChannel>(ex, 1);
  {
    std::lock_guard lock(renewal->mutex);
    if (renewal->outcome) co_return *renewal->outcome;
    renewal->waiters.push_back(done);
  }
  co_await done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  std::lock_guard lock(renewal->mutex);
  co_return *renewal->outcome;
}

std::expected<std::shared_ptr<CloudClient>, std::string> create_cloud_client(std::string base_url) {
  auto http = make_platform_transport();
  if (!http) return std::unexpected(std::string("Failed to create HTTP client"));
  return std::make_shared<CloudClient>(std::move(*http), std::move(base_url));
}

}  // namespace tarvo::cloud
