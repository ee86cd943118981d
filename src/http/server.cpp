#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/ipv4.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/tls.hpp"
#include "platform/net.hpp"

namespace tarvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

void add_cors(Response& r, const std::string& allow_origin) {
  r.headers.emplace_back("access-control-allow-origin", allow_origin);
  r.headers.emplace_back("vary", kVary);
}

Response preflight_response(const std::string& allow_origin) {
  Response r = status_only(200);
  r.headers.emplace_back("access-control-allow-origin", allow_origin);
  r.headers.emplace_back("access-control-allow-methods", "*");
  r.headers.emplace_back("access-control-allow-headers", "*");
  r.headers.emplace_back("vary", kVary);
  return r;
}

Response busy_response(std::string text) {
  Response r = text_response(503, std::move(text));
  r.headers.emplace_back("retry-after", "1");
  return r;
}

bool is_loopback_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

asio::ip::address plain_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Tells the handler when the peer closed its side. Bytes that arrive meanwhile
// (a pipelined next request) are read into the connection's buffer, where the
// next request read finds them, so a hang-up after them is still seen. A client
// that piles up more than kWatchBufferCap that way counts as gone.
constexpr std::size_t kWatchBufferCap = 64 * 1024;

template <class Stream>
class StreamWatch final : public ClientWatch {
 public:
  StreamWatch(Stream& s, beast::flat_buffer& buffer) : stream_(s), buffer_(buffer) {}
  asio::awaitable<void> disconnected() override {
    while (buffer_.size() < kWatchBufferCap) {
      auto room = std::min<std::size_t>(kWatchBufferCap - buffer_.size(), 4096);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(room), asio::as_tuple(asio::use_awaitable));
      buffer_.commit(n);
      if (ec) co_return;  // end of stream, a reset, or cancelled by the caller
      // A read can complete with its bytes after all while the caller cancels.
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return;
    }
  }

 private:
  Stream& stream_;
  beast::flat_buffer& buffer_;
};

// The bytes held for request bodies across all connections. A body's room is
// taken as its bytes arrive and given back when its request is over; a
// connection that finds too little waits a while for another to give some back.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : total_(total) {}

  class Hold {
   public:
    Hold() = default;
    explicit Hold(std::shared_ptr<BodyBudget> b) : budget_(std::move(b)) {}
    Hold(Hold&& o) noexcept : budget_(std::move(o.budget_)), n_(std::exchange(o.n_, 0)) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::move(o.budget_);
        n_ = std::exchange(o.n_, 0);
      }
      return *this;
    }
    ~Hold() { release(); }
    std::size_t size() const { return n_; }

    // Grows the hold to `n` bytes, waiting for room until `deadline`; false when
    // the deadline passed first. The caller's executor must run one handler at a
    // time (a connection's).
    asio::awaitable<bool> grow(std::size_t n, Clock::time_point deadline) {
      if (n <= n_) co_return true;
      auto ex = co_await asio::this_coro::executor;
      auto timer = std::make_shared<asio::steady_timer>(ex, deadline);
      for (;;) {
        {
          std::lock_guard lock(budget_->mutex_);
          if (budget_->used_ + (n - n_) <= budget_->total_) {
            budget_->used_ += n - n_;
            n_ = n;
            co_return true;
          }
          // The wake-up is posted to this executor, so it cannot run before the wait below starts.
          budget_->waiters_.emplace_back(ex, timer);
        }
        auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        if (!ec) co_return false;  // the deadline passed first
      }
    }

   private:
    void release() {
      if (budget_ && n_) budget_->give_back(std::exchange(n_, 0));
    }
    std::shared_ptr<BodyBudget> budget_;
    std::size_t n_ = 0;
  };

 private:
  void give_back(std::size_t n) {
    std::vector<std::pair<asio::any_io_executor, std::weak_ptr<asio::steady_timer>>> wake;
    {
      std::lock_guard lock(mutex_);
      used_ -= n;
      wake.swap(waiters_);
    }
    for (auto& [ex, t] : wake)
      asio::post(ex, [t = std::move(t)] {
        if (auto timer = t.lock()) timer->cancel();
      });
  }

  std::mutex mutex_;
  std::size_t used_ = 0;
  const std::size_t total_;
  std::vector<std::pair<asio::any_io_executor, std::weak_ptr<asio::steady_timer>>> waiters_;
};

// One live connection as the caps see it.
struct Conn {
  asio::any_io_executor ex;
  asio::ip::address peer;
  std::atomic<bool> evicted{false};
  bool timed_out = false;      // the current read's deadline passed (on `ex` only)
  unsigned deadline_gen = 0;   // which deadline is current (on `ex` only)
  // Run on `ex` only: ends the connection's pending read.
  std::function<void()> cancel;
  // Under the registry's mutex:
  bool waiting = true;  // waiting for the client's bytes, so it may give way
  Clock::time_point since = Clock::now();
};

// The connection caps. A connection past a cap takes the place of the one
// (of the same address, for the address cap) that has waited longest for its
// request's bytes: a client that sends slowly or not at all holds nothing
// another needs. The one that gives way is answered 503.
class Registry {
 public:
  explicit Registry(const ServerLimits& l)
      : max_(std::max<std::size_t>(l.max_connections, 1)),
        per_address_(std::max<std::size_t>(l.max_per_address, 1)),
        max_refusing_(std::max<std::size_t>(l.max_refusing, 1)) {}

  // False: no room and nobody to give way; the caller answers 503.
  bool enter(const std::shared_ptr<Conn>& c) {
    std::vector<std::shared_ptr<Conn>> out;
    {
      std::lock_guard lock(mutex_);
      auto it = counts_.find(c->peer);
      if (it != counts_.end() && it->second >= per_address_) {
        auto v = pick_locked(&c->peer);
        if (!v) return false;
        out.push_back(std::move(v));
      }
      if (live_.size() >= max_) {
        auto v = pick_locked(nullptr);
        if (!v) return false;
        out.push_back(std::move(v));
      }
      live_.push_back(c);
      ++counts_[c->peer];
    }
    for (auto& v : out)
      asio::post(v->ex, [w = std::weak_ptr<Conn>(v)] {
        if (auto conn = w.lock(); conn && conn->cancel) conn->cancel();
      });
    return true;
  }

  void leave(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mutex_);
    if (c->evicted) {
      --refusing_;
      return;
    }
    remove_locked(c);
  }

  // A new request begins: the connection waits for its bytes from now on.
  void begin_request(Conn& c) {
    std::lock_guard lock(mutex_);
    c.waiting = true;
    c.since = Clock::now();
  }
  // False when the connection was chosen to give way (answer 503 and end).
  bool set_waiting(Conn& c, bool waiting) {
    std::lock_guard lock(mutex_);
    if (c.evicted) return false;
    c.waiting = waiting;
    return true;
  }

  // Connections answered 503 beyond the caps: refused ones and those that gave way.
  bool refusing_full() {
    std::lock_guard lock(mutex_);
    return refusing_ >= max_refusing_;
  }
  void begin_refusing() {
    std::lock_guard lock(mutex_);
    ++refusing_;
  }
  void end_refusing() {
    std::lock_guard lock(mutex_);
    --refusing_;
  }

 private:
  std::shared_ptr<Conn> pick_locked(const asio::ip::address* peer) {
    // No bound here: the accept loop stops taking connections while too many
    // are being answered, so few can come to put others out meanwhile.
    std::shared_ptr<Conn> best;
    for (auto& c : live_) {
      if (!c->waiting || (peer && c->peer != *peer)) continue;
      if (!best || c->since < best->since) best = c;
    }
    if (best) {
      best->evicted = true;
      ++refusing_;
      remove_locked(best);
    }
    return best;
  }
  void remove_locked(const std::shared_ptr<Conn>& c) {
    auto it = std::find(live_.begin(), live_.end(), c);
    if (it == live_.end()) return;
    live_.erase(it);
    auto n = counts_.find(c->peer);
    if (n != counts_.end() && --n->second == 0) counts_.erase(n);
  }

  const std::size_t max_, per_address_, max_refusing_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Conn>> live_;
  std::map<asio::ip::address, std::size_t> counts_;
  std::size_t refusing_ = 0;
};

bhttp::response<bhttp::string_body> to_beast(Response&& r, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers) res.insert(k, v);
  res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  // A 304 has no body by definition, and a length there must be the file's own.
  if (res.result() == bhttp::status::not_modified) res.erase(bhttp::field::content_length);
  return res;
}

// All values of one header; nothing when it is absent.
template <class Message>
std::optional<std::string> joined(const Message& msg, bhttp::field f, std::string_view sep) {
  std::optional<std::string> out;
  auto [first, last] = msg.equal_range(f);
  for (auto it = first; it != last; ++it) {
    if (out) *out += sep;
    else out.emplace();
    *out += std::string(it->value());
  }
  return out;
}

// What the frame and the access gate read besides the body: the origin (two
// Origin headers are joined, so such a request is never taken for one allowed
// origin), the referrer, credentials and the cache validator of the dashboard's files.
template <class Message>
void read_frame_headers(const Message& msg, Request& req) {
  req.origin = joined(msg, bhttp::field::origin, ", ");
  req.referer = joined(msg, bhttp::field::referer, ", ");
  req.cookie = joined(msg, bhttp::field::cookie, "; ").value_or("");
  req.authorization = joined(msg, bhttp::field::authorization, ", ").value_or("");
  req.host = std::string(msg[bhttp::field::host]);
  req.if_none_match = std::string(msg[bhttp::field::if_none_match]);
}

bool changes_state(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The origin part (scheme://host[:port]) of a Referer, normalized.
std::optional<std::string> referer_origin(std::string_view referer) {
  size_t sep = referer.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  size_t end = referer.find_first_of("/?#", sep + 3);
  return normalize_origin(referer.substr(0, end));
}

// A request that changes anything on a LAN listener: from a page of the
// listener itself, or not from a page at all (a bearer token, which a browser
// never attaches to another site's request on its own).
bool from_own_origin(const Request& req, const ClientInfo& client) {
  if (core::to_lower_ascii(std::string_view(req.authorization).substr(0, 7)) == "bearer ") return true;
  if (client.self_origin.empty()) return false;
  if (req.origin) return normalize_origin(*req.origin) == client.self_origin;
  if (req.referer) return referer_origin(*req.referer) == client.self_origin;
  return false;
}

struct Admission {
  std::optional<Response> answer;  // the request ends here with this
  std::string allow_origin;
};

// Everything before routing that needs no body: origin, Host, preflight, and on
// a LAN listener its own origin for changes and the access gate.
asio::awaitable<Admission> admit(const Router& router, Request& req, std::string_view host, bool preflight,
                                 const ListenerPolicy& policy) {
  Admission a;
  const ClientInfo* client = req.client.get();
  auto answer = [&](Response r, const std::optional<std::string>& cors) {
    if (cors) add_cors(r, *cors);
    for (auto& h : req.extra_headers) r.headers.push_back(h);
    a.answer = std::move(r);
    return a;
  };
  if (policy.lan && !client) co_return answer(status_only(401), std::nullopt);
  std::optional<std::string> allow;
  // A page of the listener itself is its own origin, whatever the policy says of others.
  if (policy.lan && req.origin && !client->self_origin.empty() &&
      normalize_origin(*req.origin) == client->self_origin)
    allow = *req.origin;
  else
    allow = router.origin_policy().admit(req.origin);
  // A page of another site is refused before anything else, preflights too, and
  // learns nothing from the answer (no cross-origin headers).
  if (!allow) co_return answer(status_only(403), std::nullopt);
  bool host_ok = policy.lan ? policy.hosts.admits(host, client->local) : is_loopback_host(host);
  if (!host_ok) co_return answer(status_only(403), allow);
  if (preflight) co_return answer(preflight_response(*allow), std::nullopt);
  if (policy.lan) {
    if (changes_state(req.method) && !from_own_origin(req, *client)) co_return answer(status_only(403), allow);
    // Without a gate wired in, nobody gets in.
    if (!policy.gate) co_return answer(status_only(401), allow);
    std::optional<Response> g;
    try {
      g = co_await policy.gate(req, *client);
    } catch (const std::exception& e) {
      log::error("http", "access check failed: {}", e.what());
      g = status_only(500);
    }
    if (g) co_return answer(std::move(*g), allow);
  }
  a.allow_origin = std::move(*allow);
  co_return a;
}

asio::awaitable<Response> route(const Router& router, Request& req, const std::string& allow_origin) {
  Response res;
  auto m = router.match(req.method, req.path);
  if (!m.handler) {
    res = status_only(m.status);
    if (m.status == 405) res.headers.emplace_back("allow", m.allow);
  } else {
    req.raw_params = std::move(m.params);
    try {
      res = co_await (*m.handler)(req);
    } catch (const std::exception& e) {
      log::error("http", "handler failed: {}", e.what());
      res = status_only(500);
    }
  }
  add_cors(res, allow_origin);
  for (auto& h : req.extra_headers) res.headers.push_back(h);
  co_return res;
}

const ListenerPolicy& loopback_policy() {
  static const ListenerPolicy p;
  return p;
}

bool quiet_close(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == bhttp::error::partial_message;
}

// After a final answer on a connection whose request bytes may not all have been
// read: the send side is shut, and what the client still sends is read and
// dropped until it closes too (or a short while and a bounded amount pass).
// Closing with bytes unread would reset the connection, and the client might
// lose the answer before reading it.
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
// Those past the caps are answered in a hurry: the answer is small, and many
// may come at once while their room is bounded.
constexpr std::chrono::milliseconds kShortDrain{250};

asio::awaitable<void> drain(beast::tcp_stream& stream, std::chrono::milliseconds time) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(time);
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < kDrainBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    total += n;
    if (ec) break;
  }
}

beast::tcp_stream& tcp_of(beast::tcp_stream& s) { return s; }
#if TARVO_HAVE_TLS
beast::tcp_stream& tcp_of(TlsStream& s) { return beast::get_lowest_layer(s); }
#endif

// Ends the connection after its last answer.
asio::awaitable<void> finish(beast::tcp_stream& stream, bool unread_input,
                             std::chrono::milliseconds drain_time = kDrainTime) {
  if (unread_input) {
    co_await drain(stream, drain_time);
  } else {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}
#if TARVO_HAVE_TLS
asio::awaitable<void> finish(TlsStream& stream, bool unread_input,
                             std::chrono::milliseconds drain_time = kDrainTime) {
  // The client learns the answer is whole from the close_notify; it need not answer it.
  tcp_of(stream).expires_after(drain_time);
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  co_await finish(tcp_of(stream), unread_input, drain_time);
}
#endif

// A fixed answer on a connection about to end.
template <class Stream>
asio::awaitable<void> answer_and_close(Stream& stream, Response r, bool unread_input,
                                       std::chrono::milliseconds drain_time = kDrainTime) {
  auto res = to_beast(std::move(r), 11, false);
  tcp_of(stream).expires_after(kDrainTime);
  co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_await finish(stream, unread_input, drain_time);
}

Response gave_way_response() { return busy_response("The service has too many connections open; try again"); }

struct Shared {
  Shared(std::shared_ptr<const Router> r, const ServerLimits& l)
      : router(std::move(r)),
        limits(l),
        budget(std::make_shared<BodyBudget>(std::max(l.body_budget, l.body_limit))),
        registry(l) {}
  std::shared_ptr<const Router> router;
  ServerLimits limits;
  std::shared_ptr<BodyBudget> budget;
  Registry registry;
};

// The deadline of a request's header or body. It cancels the read rather than
// closing the socket (as the stream's own timeout does), so the client can
// still be told 408.
class ReadDeadline {
 public:
  ReadDeadline(const asio::any_io_executor& ex, std::shared_ptr<Conn> conn) : timer_(ex), conn_(std::move(conn)) {}
  void set(Clock::time_point at) {
    conn_->timed_out = false;
    timer_.expires_at(at);
    // A wake-up already queued when the deadline was cleared finds another generation.
    timer_.async_wait([c = conn_, gen = ++conn_->deadline_gen](const beast::error_code& ec) {
      if (ec || c->deadline_gen != gen) return;
      c->timed_out = true;
      if (c->cancel) c->cancel();
    });
  }
  void clear() {
    ++conn_->deadline_gen;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<Conn> conn_;
};

template <class Stream>
asio::awaitable<void> session(Stream& stream, beast::flat_buffer& buffer, std::shared_ptr<Conn> conn,
                              std::shared_ptr<Shared> shared, const ListenerPolicy& policy,
                              std::shared_ptr<const ClientInfo> base) {
  const ServerLimits& limits = shared->limits;
  auto& registry = shared->registry;
  auto watch = std::make_shared<StreamWatch<Stream>>(stream, buffer);
  ReadDeadline deadline(conn->ex, conn);
  bool unread_input = false;  // the last answer went out before its request was read whole
  bool first = true;
  bool fresh = true;  // no request answered on this connection yet
  // This connection was chosen to give way: told so, then ended. Nothing may
  // cancel that answer any more.
  auto give_way = [&](bool unread) -> asio::awaitable<void> {
    conn->cancel = nullptr;
    co_await answer_and_close(stream, gave_way_response(), unread, kShortDrain);
  };
  for (;;) {
    if (!first) registry.begin_request(*conn);
    first = false;
    bhttp::request_parser<bhttp::empty_body> hp;
    hp.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The body limit is applied by the body parser below, so an oversized body is
    // answered 413 rather than failing the header read.
    hp.body_limit(boost::none);
    // A short deadline for the request line and headers: a client that trickles
    // them holds its connection a few seconds at most.
    tcp_of(stream).expires_never();
    deadline.set(Clock::now() + limits.header_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, hp, asio::as_tuple(asio::use_awaitable));
    deadline.clear();
    const bool began = n > 0 || buffer.size() > 0 || hp.got_some();
    if (conn->evicted) {
      // A new connection is told, whether or not its request has begun; an idle
      // keep-alive one is closed as any idle one is (its client sends again elsewhere).
      if (began || fresh) co_await give_way(true);
      co_return;
    }
    if (ec) {
      if (conn->timed_out && began) {
        Response r = text_response(408, "The request did not arrive in time");
        co_await answer_and_close(stream, std::move(r), true);
        co_return;
      }
      if (!quiet_close(ec)) {
        unsigned st = ec == bhttp::error::header_limit ? 431 : 400;
        co_await answer_and_close(stream, status_only(st), true);
        co_return;
      }
      break;
    }
    auto& hmsg = hp.get();
    const auto hosts = std::distance(hmsg.equal_range(bhttp::field::host).first,
                                     hmsg.equal_range(bhttp::field::host).second);
    // HTTP/1.1 names exactly one Host (RFC 9112, 3.2); 1.0 clients may leave it out.
    if (hosts > 1 || (hosts == 0 && hmsg.version() >= 11)) {
      co_await answer_and_close(stream, text_response(400, "The request needs exactly one Host header"), !hp.is_done());
      co_return;
    }
    std::string host(hmsg[bhttp::field::host]);
    const bool expects_continue = beast::iequals(hmsg[bhttp::field::expect], "100-continue");
    const bool preflight = hmsg.method() == bhttp::verb::options &&
                           hmsg.find(bhttp::field::access_control_request_method) != hmsg.end();

    Request req;
    req.method = std::string(hmsg.method_string());
    req.target = std::string(hmsg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    req.content_type = std::string(hmsg[bhttp::field::content_type]);
    read_frame_headers(hmsg, req);
    req.watch = watch;
    {
      auto info = std::make_shared<ClientInfo>(*base);
      auto self = normalize_origin((info->tls ? "https://" : "http://") + host);
      if (self && !host.empty()) info->self_origin = std::move(*self);
      req.client = std::move(info);
    }

    // Everything that needs no body is decided before the body is read, so a
    // refused request costs no body room and no waiting.
    if (!registry.set_waiting(*conn, false)) {
      co_await give_way(!hp.is_done());
      co_return;
    }
    Admission adm = co_await admit(*shared->router, req, host, preflight, policy);
    if (!registry.set_waiting(*conn, true)) {
      co_await give_way(!hp.is_done());
      co_return;
    }

    bhttp::request_parser<bhttp::string_body> p{std::move(hp)};
    p.body_limit(limits.body_limit);
    bool too_large = false;
    bool busy = false;
    bool late = false;
    bool skipped = false;
    BodyBudget::Hold held(shared->budget);
    auto declared = p.content_length();
    if (p.is_done()) {
      // No body.
    } else if (adm.answer) {
      skipped = true;  // refused whatever it holds
    } else if (declared && *declared > limits.body_limit) {
      too_large = true;  // refused without reading it
    } else {
      // Only now is the client asked for its body: the checks above answer without it.
      if (expects_continue) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, p.get().version()};
        tcp_of(stream).expires_after(limits.write_timeout);
        auto [cec, cn] = co_await bhttp::async_write(stream, cont, asio::as_tuple(asio::use_awaitable));
        if (cec) break;
      }
      const auto body_deadline = Clock::now() + limits.body_timeout;
      tcp_of(stream).expires_never();
      deadline.set(body_deadline);
      // Room for the body is taken as its bytes come, a read's worth ahead.
      constexpr std::size_t kReadAhead = 64 * 1024;
      bool failed = false;
      while (!p.is_done()) {
        std::size_t want = p.get().body().size() + buffer.size() + kReadAhead;
        if (!co_await held.grow(want, std::min(body_deadline, Clock::now() + limits.budget_wait))) {
          busy = true;
          break;
        }
        auto [bec, bn] = co_await bhttp::async_read_some(stream, buffer, p, asio::as_tuple(asio::use_awaitable));
        if (conn->evicted) {
          co_await give_way(true);
          co_return;
        }
        if (bec == bhttp::error::body_limit) {
          too_large = true;
          break;
        }
        if (bec && conn->timed_out) {
          late = true;
          break;
        }
        if (bec) {
          failed = true;
          break;
        }
      }
      deadline.clear();
      if (failed) break;
    }
    if (!registry.set_waiting(*conn, false)) {
      co_await give_way(!p.is_done());
      co_return;
    }
    tcp_of(stream).expires_never();
    const bool incomplete = too_large || busy || late || skipped;

    auto& msg = p.get();
    bool keep_alive = msg.keep_alive() && !incomplete;
    bool head = msg.method() == bhttp::verb::head;
    unsigned version = msg.version();
    Response r;
    if (late) {
      r = text_response(408, "The request body did not arrive in time");
    } else if (busy) {
      // Too many bodies held across connections for this one to wait for its turn.
      r = busy_response("The service is busy reading other requests; try again");
    } else if (adm.answer) {
      r = std::move(*adm.answer);
    } else {
      if (!too_large) req.body = std::move(msg.body());
      req.body_too_large = too_large;
      r = co_await route(*shared->router, req, adm.allow_origin);
    }
    held = BodyBudget::Hold();  // the body is gone with the request
    auto res = to_beast(std::move(r), version, keep_alive);
    tcp_of(stream).expires_after(limits.write_timeout);
    beast::error_code wec;
    if (head) {
      bhttp::response_serializer<bhttp::string_body> sr{res};
      std::tie(wec, std::ignore) = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(wec, std::ignore) = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }
    if (wec) co_return;
    fresh = false;
    if (!keep_alive) {
      unread_input = incomplete;
      break;
    }
  }
  co_await finish(stream, unread_input);
}

// Serves one accepted connection: the caps first, then TLS where the listener has it.
asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<Shared> shared,
                                 std::shared_ptr<const ListenerPolicy> listener) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  auto local = socket.local_endpoint(ec);
  auto conn = std::make_shared<Conn>();
  conn->ex = socket.get_executor();
  conn->peer = plain_address(peer.address());
  beast::tcp_stream plain(std::move(socket));
  auto& registry = shared->registry;
  if (!registry.enter(conn)) {
    // Nobody can give way: answered at once rather than left in the listen queue.
    registry.begin_refusing();
    if (!listener || !listener->tls) co_await answer_and_close(plain, gave_way_response(), true, kShortDrain);
    registry.end_refusing();
    co_return;
  }
  conn->cancel = [&plain] { plain.cancel(); };
  struct Leave {
    Registry& r;
    std::shared_ptr<Conn> c;
    ~Leave() {
      c->cancel = nullptr;
      r.leave(c);
    }
  } leave{registry, conn};

  // A connection that reached this machine on a loopback address is the local
  // user's, served as on the loopback listener whichever listener took it.
  const bool on_loopback = is_loopback_address(local.address());
  const ListenerPolicy& policy = (!listener || on_loopback) ? loopback_policy() : *listener;
  auto base = std::make_shared<ClientInfo>();
  base->peer = conn->peer;
  base->local = plain_address(local.address());
  base->lan = policy.lan;

  beast::flat_buffer buffer;
#if TARVO_HAVE_TLS
  if (listener && listener->tls) {
    // A TLS listener also answers plain HTTP from loopback (it may share the
    // loopback listener's port); the first byte tells a TLS handshake apart.
    plain.expires_after(shared->limits.header_timeout);
    auto [rec, rn] = co_await plain.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
    buffer.commit(rn);
    if (rec || conn->evicted) co_return;
    if (static_cast<unsigned char>(static_cast<const char*>(buffer.data().data())[0]) == 0x16) {
      TlsStream tls(std::move(plain), listener->tls->ctx);
      conn->cancel = [&tls] { beast::get_lowest_layer(tls).cancel(); };
      beast::get_lowest_layer(tls).expires_after(shared->limits.header_timeout);
      auto [hec, used] = co_await tls.async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                      asio::as_tuple(asio::use_awaitable));
      buffer.consume(used);
      if (hec || conn->evicted) co_return;
      base->tls = true;
      co_await session(tls, buffer, conn, shared, policy, base);
      co_return;
    }
    if (!on_loopback) {
      Response r = text_response(400, "This address speaks HTTPS: open it with https://");
      co_await answer_and_close(plain, std::move(r), true);
      co_return;
    }
  }
#endif
  co_await session(plain, buffer, conn, shared, policy, base);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.empty()) return true;
  std::string h = core::to_lower_ascii(host);
  std::string_view v = h;
  if (v.starts_with("[")) {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    return v.substr(1, close - 1) == "::1";
  }
  size_t colon = v.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = v.substr(colon + 1);
    for (char c : port)
      if (c < '0' || c > '9') return false;
    v = v.substr(0, colon);
  }
  if (v == "localhost" || v == "localhost.") return true;
  // 127.0.0.0/8 in dotted form.
  auto a = core::read_ipv4(v);
  return a && a->is_loopback();
}

void HostRules::add_name(std::string_view name) {
  std::string n = core::to_lower_ascii(name);
  if (n.ends_with(".")) n.pop_back();
  if (!n.empty()) names_.insert(std::move(n));
}

bool HostRules::admits(std::string_view host, const asio::ip::address& local) const {
  std::string h = core::to_lower_ascii(host);
  std::string_view v = h;
  std::string_view name;
  std::string_view rest;
  if (v.starts_with("[")) {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    name = v.substr(1, close - 1);
    rest = v.substr(close + 1);
  } else {
    size_t colon = v.find(':');
    name = v.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : v.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
  }
  if (name.empty()) return false;
  // An address literal: the one this connection reached (any of this machine's
  // for a listener on all of them).
  beast::error_code ec;
  auto a = asio::ip::make_address(std::string(name), ec);
  if (!ec) {
    if (v.starts_with("[") != a.is_v6()) return false;
    return plain_address(a) == plain_address(local);
  }
  if (name.ends_with(".")) name.remove_suffix(1);
  return names_.contains(name);
}

asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                   bool is_preflight) {
  co_return co_await dispatch(router, req, host_header, is_preflight, loopback_policy());
}

asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                   bool is_preflight, const ListenerPolicy& policy) {
  Admission a = co_await admit(router, req, host_header, is_preflight, policy);
  if (a.answer) co_return std::move(*a.answer);
  co_return co_await route(router, req, a.allow_origin);
}

struct Server::State {
  std::shared_ptr<Shared> shared;
  std::vector<asio::any_io_executor> executors;
  std::atomic<std::size_t> next{0};
};

Server::Server(std::shared_ptr<const Router> router, ServerLimits limits,
               std::vector<asio::any_io_executor> connection_executors)
    : state_(std::make_shared<State>()) {
  state_->shared = std::make_shared<Shared>(std::move(router), limits);
  state_->executors = std::move(connection_executors);
}

Server::~Server() = default;

asio::awaitable<void> Server::serve(tcp::acceptor acceptor, std::shared_ptr<const ListenerPolicy> policy) {
  auto state = state_;
  auto& registry = state->shared->registry;
  bool told_full = false;
  for (;;) {
    // Past the caps connections are answered 503; answering them has its bound
    // too, beyond which further ones wait in the listen queue.
    if (registry.refusing_full()) {
      if (!told_full) log::warn("http", "Too many connections to answer: further ones wait");
      told_full = true;
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    told_full = false;
    asio::any_io_executor conn_ex;
    if (state->executors.empty()) {
      conn_ex = asio::make_strand(acceptor.get_executor());
    } else {
      conn_ex = state->executors[state->next++ % state->executors.size()];
    }
    auto [ec, socket] = co_await acceptor.async_accept(conn_ex, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Out of descriptors and the like: say so, wait a little, go on.
      log::warn("http", "accept failed: {}", ec.message());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, connection(std::move(socket), state->shared, policy), asio::detached);
  }
}

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<const Router> router, ServerLimits limits,
                            std::vector<asio::any_io_executor> connection_executors) {
  Server server(std::move(router), limits, std::move(connection_executors));
  co_await server.serve(std::move(acceptor));
}

}  // namespace tarvo::http
