#include "http/server.hpp"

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

// Tells the handler when the peer closed its side; data from a pipelined next
// request is not a hang-up, so the watch then simply never fires.
class SocketWatch final : public ClientWatch {
 public:
  explicit SocketWatch(tcp::socket& s) : socket_(s) {}
  asio::awaitable<void> disconnected() override {
    for (;;) {
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;  // cancelled by the caller
      if (ec) co_return;
      auto state = platform::peek_peer(socket_.native_handle());
      if (state == platform::PeerState::closed) co_return;
      if (state == platform::PeerState::data) {
        // More request bytes: the client is still there. Wait until cancelled.
        asio::steady_timer forever(socket_.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
    }
  }

 private:
  tcp::socket& socket_;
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
}

bool quiet_close(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == bhttp::error::partial_message;
}

asio::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<const Router> router, ServerLimits limits) {
  beast::flat_buffer buffer;
  auto watch = std::make_shared<SocketWatch>(stream.socket());
  for (;;) {
    bhttp::request_parser<bhttp::empty_body> hp;
    hp.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The body limit is applied by the body parser below, so an oversized body is
    // answered 413 rather than failing the header read.
    hp.body_limit(boost::none);
    // The deadline covers the whole request, so a client that trickles bytes is dropped too.
    stream.expires_after(limits.read_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, hp, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!quiet_close(ec)) {
        unsigned st = ec == bhttp::error::header_limit ? 431 : 400;
        auto res = to_beast(status_only(st), 11, false);
        stream.expires_after(limits.write_timeout);
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      }
      break;
    }
    const auto& hdr = hp.get();
    if (beast::iequals(hdr[bhttp::field::expect], "100-continue")) {
      bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, hdr.version()};
      co_await bhttp::async_write(stream, cont, asio::as_tuple(asio::use_awaitable));
    }

    bhttp::request_parser<bhttp::string_body> p{std::move(hp)};
    p.body_limit(limits.body_limit);
    bool too_large = false;
    // A declared length over the limit is refused without reading the body.
    if (auto len = p.content_length(); len && *len > limits.body_limit) {
      too_large = true;
    } else if (!p.is_done()) {
      auto [bec, bn] = co_await bhttp::async_read(stream, buffer, p, asio::as_tuple(asio::use_awaitable));
      if (bec == bhttp::error::body_limit) {
        too_large = true;
      } else if (bec) {
        break;
      }
    }
    stream.expires_never();

    auto& msg = p.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    req.content_type = std::string(msg[bhttp::field::content_type]);
    read_frame_headers(msg, req);
    if (!too_large) req.body = std::move(msg.body());
    req.body_too_large = too_large;
    req.watch = watch;
    bool preflight = msg.method() == bhttp::verb::options &&
                     msg.find(bhttp::field::access_control_request_method) != msg.end();
    bool keep_alive = msg.keep_alive() && !too_large;
    bool head = msg.method() == bhttp::verb::head;
    unsigned version = msg.version();
    std::string host(msg[bhttp::field::host]);

    Response r = co_await dispatch(*router, req, host, preflight);
    auto res = to_beast(std::move(r), version, keep_alive);
    stream.expires_after(limits.write_timeout);
    beast::error_code wec;
    if (head) {
      bhttp::response_serializer<bhttp::string_body> sr{res};
      std::tie(wec, std::ignore) = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(wec, std::ignore) = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }
    if (wec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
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
  add_cors(res, *allow_origin);
  co_return res;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<const Router> router, ServerLimits limits,
                            std::vector<asio::any_io_executor> connection_executors) {
  std::size_t next = 0;
  for (;;) {
    asio::any_io_executor conn_ex;
    if (connection_executors.empty()) {
      conn_ex = asio::make_strand(acceptor.get_executor());
    } else {
      conn_ex = connection_executors[next];
      next = (next + 1) % connection_executors.size();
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
    asio::co_spawn(ex, session(beast::tcp_stream(std::move(socket)), router, limits), asio::detached);
  }
}

}  // namespace tarvo::http
