#include "access/access.hpp"

#include <algorithm>

#include "access/crypto.hpp"
#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "model/json.hpp"

namespace tarvo::access {

namespace asio = boost::asio;
using http::Response;
using http::status_only;

namespace {

constexpr std::string_view kLog = "access";

bool is_changing(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

std::optional<SysTime> read_time(const std::string& text) {
  auto t = core::parse_time(text);
  if (!t) return std::nullopt;
  return t->utc;
}

// The address as the sessions list and the log show it (an IPv4 peer of a dual-stack listener without "::ffff:").
std::string address_text(const http::ClientInfo& c) {
  auto a = c.peer;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

Response with_header(Response r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

// The listener a request came through; none (in-process callers): loopback.
const http::ClientInfo& client_of(const http::Request& req) {
  static const http::ClientInfo loopback{};
  return req.client ? *req.client : loopback;
}

// A changing request on a session must come from a page of this listener.
bool from_self(const http::Request& req, const http::ClientInfo& c) {
  if (c.self_origin.empty()) return false;
  std::string self = core::to_lower_ascii(c.self_origin);
  if (req.origin) return core::to_lower_ascii(*req.origin) == self;
  if (req.referer) return referer_origin(*req.referer) == self;
  return false;
}

}  // namespace

Access::Access(std::shared_ptr<db::Database> db, ThrottleConfig throttle, Clocks clocks)
    : store_(std::move(db)), throttle_(throttle), clocks_(std::move(clocks)) {}

void Access::allow_signed_out(std::string method, std::string path) {
  signed_out_.emplace_back(std::move(method), std::move(path));
}

bool Access::signed_out_allowed(const http::Request& req) const {
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  return std::any_of(signed_out_.begin(), signed_out_.end(),
                     [&](const auto& p) { return p.first == method && p.second == req.path; });
}

Response Access::refuse(const http::Request& req, bool clear_cookie) const {
  Response r;
  const bool page = (req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/api/");
  if (page && sign_in_page_) {
    r = sign_in_page_();
    r.status = 401;
  } else {
    r = status_only(401);
  }
  // Names how to get in, and tells an open page that its session is over.
  r.headers.emplace_back("www-authenticate", "Bearer realm=\"tarvo\"");
  if (clear_cookie) r.headers.emplace_back("set-cookie", cleared_session_cookie(client_of(req).tls));
  return r;
}

asio::awaitable<std::optional<Response>> Access::gate(http::Request& req, const http::ClientInfo& client) {
  if (!client.lan) co_return std::nullopt;  // loopback: the desktop's contract, no sign-in
  if (signed_out_allowed(req)) co_return std::nullopt;
  const auto now = wall_now();

  if (!req.authorization.empty()) {
    auto token = bearer_token(req.authorization);
    std::optional<TokenRow> row;
    if (token && token->starts_with(kTokenPrefix)) {
      auto found = store_.find_token(secret_hash(*token));
      if (!found) log::warn(kLog, "token lookup failed: {}", found.error().message);
      else row = *found;
    }
    if (!row) co_return with_header(status_only(401), "www-authenticate", "Bearer realm=\"tarvo\", error=\"invalid_token\"");
    auto last = row->last_used ? read_time(*row->last_used) : std::nullopt;
    if (!last || now - *last > kExpiryWriteStep) (void)store_.touch_token(row->id, core::format_time(now));
    co_return std::nullopt;
  }

  auto cookie = cookie_value(req.cookie, kSessionCookie);
  if (!cookie || cookie->empty()) co_return refuse(req, false);
  auto found = store_.find_session(secret_hash(*cookie));
  if (!found) {
    log::warn(kLog, "session lookup failed: {}", found.error().message);
    co_return status_only(500);
  }
  if (!*found) co_return refuse(req, true);
  const SessionRow& s = **found;
  auto created = read_time(s.created_at);
  auto expires = read_time(s.expires_at);
  SessionTimes times{created.value_or(SysTime{}), expires.value_or(SysTime{})};
  if (!created || !expires || !session_alive(times, now)) {
    (void)store_.delete_session(s.id);
    co_return refuse(req, true);
  }
  // A form of another site may send the cookie (older browsers, same-site
  // subdomains): what changes anything must come from a page of this listener.
  if (is_changing(req.method) && !from_self(req, client)) co_return status_only(403);
  auto extended = extended_expiry(times, now);
  if (expiry_worth_storing(times, extended))
    (void)store_.touch_session(s.id, core::format_time(extended), core::format_time(now));
  req.session_id = s.id;
  co_return std::nullopt;
}

bool Access::begin_verification(const std::string& address) {
  std::lock_guard lock(verifying_mutex_);
  if (verifying_.size() >= static_cast<std::size_t>(kMaxVerifications) || verifying_.contains(address)) return false;
  verifying_.insert(address);
  return true;
}

void Access::end_verification(const std::string& address) {
  std::lock_guard lock(verifying_mutex_);
  verifying_.erase(address);
}

asio::awaitable<Response> Access::sign_in(http::Request& req) {
  if (!client_of(req).lan) co_return status_only(404);  // loopback needs no sign-in
  auto body = http::body_record<SignInRequest>(req);
  if (!body) co_return std::move(body.error());
  const std::string address = address_text(client_of(req));
  if (auto wait = throttle_.wait(address, steady_now()); wait.count() > 0)
    co_return with_header(status_only(429), "retry-after", std::to_string(wait.count()));
  // One check per address at a time, and few at once overall: a burst gains no
  // extra guesses and cannot make the service hold memory for each.
  if (!begin_verification(address)) co_return with_header(status_only(429), "retry-after", "1");
  struct Done {
    Access* self;
    std::string address;
    ~Done() { self->end_verification(address); }
  } done{this, address};

  auto stored = store_.password_hash();
  if (!stored) {
    log::warn(kLog, "password lookup failed: {}", stored.error().message);
    co_return status_only(500);
  }
  bool ok = false;
  if (*stored) {
    // By reference only: the closure must be trivial to live in a co_await expression (g++ 12).
    const std::string& hash = **stored;
    const std::string& password = body->password;
    ok = co_await core::spawn_blocking([&] { return verify_password(hash, password); });
  }
  if (!ok) {
    auto f = throttle_.record_failure(address, steady_now());
    if (f.address_episode)
      log::warn(kLog, "Failed sign-ins from {}: {} in a row; its next attempts wait, from {} s", address,
                throttle_.config().free_failures, f.wait.count());
    if (f.global_episode)
      log::warn(kLog, "Failed sign-ins from many addresses: {} in a row; every address waits, from {} s",
                throttle_.config().global_free_failures, f.wait.count());
    co_return status_only(401);
  }
  throttle_.record_success(address);

  const auto now = wall_now();
  auto times = start_session(now);
  std::string secret = random_secret();
  auto id = store_.create_session(secret_hash(secret), core::format_time(times.created), core::format_time(times.expires),
                                  address);
  if (!id) {
    log::warn(kLog, "session not stored: {}", id.error().message);
    co_return status_only(500);
  }
  log::info(kLog, "Signed in from {}", address);
  // The browser keeps the cookie as long as the session can live at most; the
  // sliding week is the service's to enforce.
  auto max_age = std::chrono::duration_cast<std::chrono::seconds>(times.created + kSessionMaxAge - now);
  core::Json j;
  j["expiresAt"] = core::format_time(times.expires);
  auto r = http::json_response(j);
  r.headers.emplace_back("set-cookie", session_cookie(secret, max_age, client_of(req).tls));
  r.headers.emplace_back("cache-control", "no-store");
  co_return r;
}

Response Access::sign_out(http::Request& req) {
  if (!req.session_id) return status_only(404);
  auto gone = store_.delete_session(*req.session_id);
  if (!gone) return status_only(500);
  return with_header(status_only(200), "set-cookie", cleared_session_cookie(client_of(req).tls));
}

Response Access::status(const http::Request& req) const {
  core::Json j;
  j["lan"] = client_of(req).lan;
  j["signedIn"] = client_of(req).lan && req.session_id.has_value();
  j["lanListeners"] = true;
  return http::json_response(j);
}

Response Access::list_sessions(const http::Request& req) {
  const auto now = wall_now();
  (void)store_.delete_sessions_expired_before(core::format_time(now));
  auto rows = store_.list_sessions();
  core::Json list = core::Json::array();
  if (rows) {
    for (const auto& s : *rows) {
      auto created = read_time(s.created_at);
      auto expires = read_time(s.expires_at);
      if (!created || !expires || !session_alive({*created, *expires}, now)) continue;
      core::Json j;
      j["id"] = s.id;
      j["createdAt"] = s.created_at;
      j["lastSeen"] = s.last_seen;
      j["expiresAt"] = s.expires_at;
      j["clientAddress"] = s.client_address;
      j["current"] = req.session_id && *req.session_id == s.id;
      list.push_back(std::move(j));
    }
  }
  core::Json out;
  out["sessions"] = std::move(list);
  return http::json_response(out);
}

Response Access::revoke_session(http::Request& req) {
  auto id = http::path_i64(req);
  if (!id) return std::move(id.error());
  auto gone = store_.delete_session(*id);
  if (!gone) return status_only(500);
  if (!*gone) return status_only(404);
  Response r = status_only(200);
  if (req.session_id && *req.session_id == *id)
    r.headers.emplace_back("set-cookie", cleared_session_cookie(client_of(req).tls));
  return r;
}

Response Access::revoke_all_sessions(http::Request& req) {
  if (!store_.delete_all_sessions()) return status_only(500);
  log::info(kLog, "Every session signed out");
  Response r = status_only(200);
  if (req.session_id) r.headers.emplace_back("set-cookie", cleared_session_cookie(client_of(req).tls));
  return r;
}

Response Access::list_tokens() {
  auto rows = store_.list_tokens();
  core::Json list = core::Json::array();
  if (rows) {
    for (const auto& t : *rows) {
      core::Json j;
      j["id"] = t.id;
      j["name"] = t.name;
      j["createdAt"] = t.created_at;
      j["lastUsed"] = core::nullable(t.last_used);
      list.push_back(std::move(j));
    }
  }
  core::Json out;
  out["tokens"] = std::move(list);
  return http::json_response(out);
}

Response Access::create_token(http::Request& req) {
  auto body = http::body_record<CreateTokenRequest>(req);
  if (!body) return std::move(body.error());
  std::string name = std::string(core::trim(body->name));
  if (name.empty() || name.size() > kMaxTokenName) return status_only(400);
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return status_only(400);
  const std::string created = core::format_time(wall_now());
  std::string token = std::string(kTokenPrefix) + random_secret();
  auto id = store_.create_token(name, secret_hash(token), created);
  if (!id) return status_only(500);
  log::info(kLog, "API token \"{}\" created", name);
  core::Json j;
  j["id"] = *id;
  j["name"] = name;
  j["createdAt"] = created;
  j["token"] = token;  // shown this once; only its hash is kept
  auto r = http::json_response(j);
  r.headers.emplace_back("cache-control", "no-store");
  return r;
}

Response Access::revoke_token(http::Request& req) {
  auto id = http::path_i64(req);
  if (!id) return std::move(id.error());
  auto gone = store_.delete_token(*id);
  if (!gone) return status_only(500);
  return status_only(*gone ? 200 : 404);
}

}  // namespace tarvo::access
