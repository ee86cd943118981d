#include "ssdp/fetch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <unordered_map>

#include "core/ipv4.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tarvo::ssdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// A description's headers are a few hundred bytes.
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;

// Bytes a request target may hold as they are: RFC 3986's unreserved,
// sub-delims, ':', '@', '/', '?' and '%' (escapes stay escaped).
bool target_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

asio::awaitable<void> fetch(tcp::endpoint to, DescriptionTarget t, std::chrono::milliseconds deadline,
                            std::optional<DeviceDescription>& out) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // One deadline for connect, request and answer together: a device that
  // trickles bytes cannot stretch it.
  stream.expires_after(deadline);
  auto [connect_ec] = co_await stream.async_connect(to, kNoThrow);
  if (connect_ec) {
    log::debug("ssdp", "Description of {} not fetched: {}", to.address().to_string(), connect_ec.message());
    co_return;
  }
  http::request<http::empty_body> req{http::verb::get, t.target, 11};
  req.set(http::field::host, to.port() == 80 ? to.address().to_string()
                                              : to.address().to_string() + ":" + std::to_string(to.port()));
  req.set(http::field::user_agent, "Tarvo/1.0");
  req.set(http::field::connection, "close");
  auto [write_ec, written] = co_await http::async_write(stream, req, kNoThrow);
  (void)written;
  if (write_ec) co_return;

  beast::flat_buffer buffer(kMaxHeaderBytes + kMaxDescriptionBytes);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxDescriptionBytes);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  (void)read;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  if (read_ec) {
    log::debug("ssdp", "Description of {} refused: {}", to.address().to_string(), read_ec.message());
    co_return;
  }
  // A redirect is not followed: it could send the request anywhere.
  if (parser.get().result() != http::status::ok) {
    log::debug("ssdp", "Description of {} refused: status {}", to.address().to_string(),
               parser.get().result_int());
    co_return;
  }
  out = read_description(parser.get().body());
  if (!out) log::debug("ssdp", "Description of {} is not a readable device description", to.address().to_string());
}

}  // namespace

std::optional<DescriptionTarget> description_target(std::string_view location, const asio::ip::address_v4& source) {
  constexpr std::string_view kScheme = "http://";
  if (location.size() < kScheme.size() || core::to_lower_ascii(location.substr(0, kScheme.size())) != kScheme)
    return std::nullopt;
  std::string_view rest = location.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  DescriptionTarget out;
  std::string_view host = authority;
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }
  auto addr = core::read_ipv4(host);
  if (!addr || *addr != source) return std::nullopt;
  if (!std::all_of(target.begin(), target.end(), target_char)) return std::nullopt;  // '#' included
  out.target = std::string(target);
  return out;
}

void fetch_descriptions(std::vector<SsdpDevice>& devices, std::chrono::milliseconds deadline) {
  // The first usable LOCATION of each address, in answer order.
  std::vector<std::pair<asio::ip::address_v4, DescriptionTarget>> asks;
  for (const auto& d : devices) {
    if (asks.size() >= kMaxDescriptionFetches) break;
    if (std::any_of(asks.begin(), asks.end(), [&](const auto& a) { return a.first == d.ip; })) continue;
    if (auto t = description_target(d.location, d.ip)) asks.emplace_back(d.ip, std::move(*t));
  }
  if (asks.empty()) return;
  std::vector<std::optional<DeviceDescription>> found(asks.size());
  asio::io_context ctx;
  for (size_t i = 0; i < asks.size(); ++i)
    asio::co_spawn(ctx, fetch(tcp::endpoint(asks[i].first, asks[i].second.port), asks[i].second, deadline, found[i]),
                   asio::detached);
  ctx.run();
  for (size_t i = 0; i < asks.size(); ++i) {
    if (!found[i]) continue;
    for (auto& d : devices)
      if (d.ip == asks[i].first) d.description = found[i];
  }
}

}  // namespace tarvo::ssdp
