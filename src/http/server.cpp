#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/ipv4.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/net.hpp"

namespace tarvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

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

// Tells the handler when the peer closed its side. Bytes that arrive meanwhile
// (a pipelined next request) are read into the connection's buffer, where the
// next request read finds them, so a hang-up after them is still seen. A client
// that piles up more than kWatchBufferCap that way counts as gone.
constexpr std::size_t kWatchBufferCap = 64 * 1024;

class SocketWatch final : public ClientWatch {
 public:
  SocketWatch(tcp::socket& s, beast::flat_buffer& buffer) : socket_(s), buffer_(buffer) {}
  asio::awaitable<void> disconnected() override {
    while (buffer_.size() < kWatchBufferCap) {
      auto room = std::min<std::size_t>(kWatchBufferCap - buffer_.size(), 4096);
      auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), asio::as_tuple(asio::use_awaitable));
      buffer_.commit(n);
      if (ec) co_return;  // end of stream, a reset, or cancelled by the caller
      // A read can complete with its bytes after all while the caller cancels.
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return;
    }
  }

 private:
  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
};

// The bytes held for request bodies across all connections. A body's declared
// length (the body limit for a chunked one) is taken before it is read and given
// back when its request is over; a connection that finds too little waits for
// another to give some back, until its request deadline.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : total_(total) {}

  class Hold {
   public:
    Hold() = default;
    Hold(std::shared_ptr<BodyBudget> b, std::size_t n) : budget_(std::move(b)), n_(n) {}
    Hold(Hold&& o) noexcept : budget_(std::move(o.budget_)), n_(o.n_) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::move(o.budget_);
        n_ = o.n_;
      }
      return *this;
    }
    ~Hold() { release(); }
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    void release() {
      if (budget_) std::exchange(budget_, nullptr)->give_back(n_);
    }
    std::shared_ptr<BodyBudget> budget_;
    std::size_t n_ = 0;
  };

  // The caller's executor must run one handler at a time (a connection's).
  static asio::awaitable<Hold> take(std::shared_ptr<BodyBudget> self, std::size_t n,
                                    std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, deadline);
    for (;;) {
      {
        std::lock_guard lock(self->mutex_);
        if (self->used_ + n <= self->total_) {
          self->used_ += n;
          co_return Hold(self, n);
        }
        // The wake-up is posted to this executor, so it cannot run before the wait below starts.
        self->waiters_.emplace_back(ex, timer);
      }
      auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (!ec) co_return Hold();  // the deadline passed first
    }
  }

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

// What the frame itself reads besides the body: the origin (two Origin headers
// are joined, so such a request is never taken for one allowed origin) and the
// cache validator of the dashboard's files.
template <class Message>
void read_frame_headers(const Message& msg, Request& req) {
  auto [first, last] = msg.equal_range(bhttp::field::origin);
  for (auto it = first; it != last; ++it) {
    if (req.origin) *req.origin += ", ";
    else req.origin.emplace();
    *req.origin += std::string(it->value());
  }
  req.if_none_match = std::string(msg[bhttp::field::if_none_match]);
  req.cookie = std::string(msg[bhttp::field::cookie]);
  req.authorization = std::string(msg[bhttp::field::authorization]);
  if (auto it = msg.find(bhttp::field::referer); it != msg.end()) req.referer = std::string(it->value());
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
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;

asio::awaitable<void> drain(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainTime);
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < kDrainBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    total += n;
    if (ec) break;
  }
}

asio::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<const Router> router, ServerLimits limits,
                              std::shared_ptr<BodyBudget> budget) {
  beast::flat_buffer buffer;
  auto watch = std::make_shared<SocketWatch>(stream.socket(), buffer);
  bool unread_input = false;  // the last answer went out before its request was read whole
  for (;;) {
    bhttp::request_parser<bhttp::empty_body> hp;
    hp.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The body limit is applied by the body parser below, so an oversized body is
    // answered 413 rather than failing the header read.
    hp.body_limit(boost::none);
    // The deadline covers the whole request, so a client that trickles bytes is dropped too.
    const auto deadline = std::chrono::steady_clock::now() + limits.read_timeout;
    stream.expires_at(deadline);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, hp, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!quiet_close(ec)) {
        unsigned st = ec == bhttp::error::header_limit ? 431 : 400;
        auto res = to_beast(status_only(st), 11, false);
        stream.expires_after(limits.write_timeout);
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        unread_input = true;
      }
      break;
    }
    std::string host(hp.get()[bhttp::field::host]);
    const bool expects_continue = beast::iequals(hp.get()[bhttp::field::expect], "100-continue");

    bhttp::request_parser<bhttp::string_body> p{std::move(hp)};
    p.body_limit(limits.body_limit);
    bool too_large = false;
    bool busy = false;
    bool body_skipped = false;
    BodyBudget::Hold held;
    auto declared = p.content_length();
    if (p.is_done()) {
      // No body.
    } else if (!is_loopback_host(host)) {
      body_skipped = true;  // refused whatever it holds
    } else if (declared && *declared > limits.body_limit) {
      too_large = true;  // refused without reading it
    } else {
      held = co_await BodyBudget::take(budget, declared ? static_cast<std::size_t>(*declared) : limits.body_limit,
                                       deadline);
      if (!held) {
        busy = true;
      } else {
        // Only now is the client asked for its body: the checks above answer without it.
        if (expects_continue) {
          bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, p.get().version()};
          auto [cec, cn] = co_await bhttp::async_write(stream, cont, asio::as_tuple(asio::use_awaitable));
          if (cec) break;
        }
        auto [bec, bn] = co_await bhttp::async_read(stream, buffer, p, asio::as_tuple(asio::use_awaitable));
        if (bec == bhttp::error::body_limit) {
          too_large = true;
        } else if (bec) {
          break;
        }
      }
    }
    stream.expires_never();
    const bool incomplete = too_large || busy || body_skipped;

    auto& msg = p.get();
    bool keep_alive = msg.keep_alive() && !incomplete;
    bool head = msg.method() == bhttp::verb::head;
    unsigned version = msg.version();
    Response r;
    if (busy) {
      // Too many bodies held across connections for this one to wait for its turn.
      r = text_response(503, "The service is busy reading other requests; try again");
      r.headers.emplace_back("retry-after", "1");
    } else {
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      size_t q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      req.content_type = std::string(msg[bhttp::field::content_type]);
      read_frame_headers(msg, req);
      {
        auto info = std::make_shared<ClientInfo>();
        beast::error_code pec;
        auto peer = stream.socket().remote_endpoint(pec);
        if (!pec) info->peer = peer.address();
        req.client = std::move(info);
      }
      if (!too_large) req.body = std::move(msg.body());
      req.body_too_large = too_large;
      req.watch = watch;
      bool preflight = msg.method() == bhttp::verb::options &&
                       msg.find(bhttp::field::access_control_request_method) != msg.end();
      r = co_await dispatch(*router, req, host, preflight);
    }
    held = {};  // the body is gone with the request
    auto res = to_beast(std::move(r), version, keep_alive);
    stream.expires_after(limits.write_timeout);
    beast::error_code wec;
    if (head) {
      bhttp::response_serializer<bhttp::string_body> sr{res};
      std::tie(wec, std::ignore) = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(wec, std::ignore) = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }
    if (wec) break;
    if (!keep_alive) {
      unread_input = incomplete;
      break;
    }
  }
  if (unread_input) {
    co_await drain(stream);
  } else {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return;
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

asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                   bool is_preflight) {
  // A page of another site is refused before anything else, preflights too, and
  // learns nothing from the answer (no cross-origin headers).
  auto allow_origin = router.origin_policy().admit(req.origin);
  if (!allow_origin) co_return status_only(403);
  Response res;
  if (!is_loopback_host(host_header)) {
    res = status_only(403);
  } else if (is_preflight) {
    co_return preflight_response(*allow_origin);
  } else {
    // A LAN listener's sign-in answers before any route or extractor runs.
    std::optional<Response> refused;
    if (router.access_gate() && req.client) refused = co_await router.access_gate()(req, *req.client);
    if (refused) {
      res = std::move(*refused);
    } else {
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
    }
  }
  add_cors(res, *allow_origin);
  co_return res;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<const Router> router, ServerLimits limits,
                            std::vector<asio::any_io_executor> connection_executors) {
  // One slot per live connection: a full channel holds the next accept back, so
  // connections past the cap wait in the listen queue until one ends.
  using Slots = asio::experimental::concurrent_channel<void(beast::error_code)>;
  auto slots = std::make_shared<Slots>(acceptor.get_executor(), std::max<std::size_t>(limits.max_connections, 1));
  auto budget = std::make_shared<BodyBudget>(std::max(limits.body_budget, limits.body_limit));
  std::size_t next = 0;
  bool told_full = false;
  for (;;) {
    if (slots->try_send(beast::error_code{})) {
      told_full = false;
    } else {
      if (!told_full) log::warn("http", "{} connections open: further ones wait", limits.max_connections);
      told_full = true;
      co_await slots->async_send(beast::error_code{}, asio::as_tuple(asio::use_awaitable));
    }
    asio::any_io_executor conn_ex;
    if (connection_executors.empty()) {
      conn_ex = asio::make_strand(acceptor.get_executor());
    } else {
      conn_ex = connection_executors[next];
      next = (next + 1) % connection_executors.size();
    }
    auto [ec, socket] = co_await acceptor.async_accept(conn_ex, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      slots->try_receive([](beast::error_code) {});
      // Out of descriptors and the like: say so, wait a little, go on.
      log::warn("http", "accept failed: {}", ec.message());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(beast::tcp_stream(std::move(socket)), router, limits, budget),
                   [slots](std::exception_ptr) { slots->try_receive([](beast::error_code) {}); });
  }
}

}  // namespace tarvo::http
