#include "main/listeners.hpp"
#include "core/utf8_path.hpp"

#include <boost/asio/ip/host_name.hpp>

#include <filesystem>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/tls.hpp"
#include "platform/error_text.hpp"
#include "platform/net.hpp"
#include "platform/network_facts.hpp"

namespace tarvo::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The system's words (UTF-8 on Windows too) for a socket error it reported.
std::string system_reason(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::system_error_text(ec.value());
  return ec.message();
}

std::string endpoint_text(const tcp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

// The certificate for every LAN listener: the files given, or our own pair.
std::expected<std::shared_ptr<http::TlsContext>, std::string> tls_for(const Args& args) {
  if (!args.tls_cert.empty()) {
    auto c = http::load_tls(core::path_from_utf8(args.tls_cert), core::path_from_utf8(args.tls_key));
    if (!c) return std::unexpected(c.error());
    log::info("", "TLS certificate {} (SHA-256 fingerprint {})", args.tls_cert, http::tls_fingerprint(**c));
    return c;
  }
  std::vector<std::string> names = own_host_names({});
  std::vector<std::string> addresses;
  for (const auto& l : args.listen) {
    if (!l.address.is_unspecified()) {
      addresses.push_back(l.address.to_string());
    } else if (l.address.is_v4()) {
      if (auto ip = platform::read_local_addresses().local_ip) addresses.push_back(*ip);
    }
  }
  std::error_code ec;
  auto folder = std::filesystem::absolute(core::path_from_utf8(args.database), ec).parent_path();
  auto pair = http::self_signed_tls(folder, names, addresses);
  if (!pair) return std::unexpected(pair.error());
  log::info("", "{} self-signed TLS certificate {} (SHA-256 fingerprint {})", pair->made ? "Made a" : "Using the",
            core::utf8_of(pair->cert), http::tls_fingerprint(*pair->context));
  return pair->context;
}

}  // namespace

std::vector<std::string> own_host_names(const std::vector<std::string>& allow_hosts) {
  std::vector<std::string> out;
  boost::system::error_code ec;
  std::string host = core::to_lower_ascii(asio::ip::host_name(ec));
  if (!ec && !host.empty()) {
    out.push_back(host);
    std::string first = host.substr(0, host.find('.'));
    out.push_back(first + ".local");
    if (first != host) out.push_back(first);
  }
  for (const auto& h : allow_hosts) out.push_back(core::to_lower_ascii(h));
  return out;
}

std::expected<std::vector<BoundListener>, std::string> bind_listeners(const asio::any_io_executor& ex,
                                                                      const Args& args, http::AccessGate gate) {
  std::vector<BoundListener> out;
  std::shared_ptr<http::TlsContext> tls;
  if (!args.listen.empty() && (!args.tls_cert.empty() || args.tls_self_signed)) {
    auto t = tls_for(args);
    if (!t) return std::unexpected(t.error());
    tls = std::move(*t);
  }
  auto policy = std::make_shared<http::ListenerPolicy>();
  policy->lan = true;
  policy->gate = std::move(gate);
  policy->tls = tls;
  for (const auto& n : own_host_names(args.allow_hosts)) policy->hosts.add_name(n);

  // A listener on every IPv4 address at the loopback listener's port would
  // collide with it; that one listener then takes the loopback connections too,
  // and serves them exactly as the loopback listener does.
  bool loopback_shared = false;
  for (const auto& l : args.listen)
    if (l.address.is_v4() && l.address.is_unspecified() && l.port.value_or(args.port) == args.port)
      loopback_shared = true;

  boost::system::error_code ec;
  if (!loopback_shared) {
    auto a = platform::listen_exclusive(ex, {asio::ip::address_v4::loopback(), args.port}, ec);
    if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", args.port, system_reason(ec)));
    out.push_back({std::move(a), nullptr, ""});
  }
  for (const auto& l : args.listen) {
    tcp::endpoint want(l.address, l.port.value_or(args.port));
    auto a = platform::listen_exclusive(ex, want, ec);
    if (ec) return std::unexpected(fmt::format("cannot listen on {}: {}", endpoint_text(want), system_reason(ec)));
    auto got = a.local_endpoint(ec);
    std::string url = fmt::format("{}://{}", tls ? "https" : "http", endpoint_text(got));
    out.push_back({std::move(a), policy, std::move(url)});
  }
  if (loopback_shared) {
    // The loopback listener's line still names the loopback address first.
    auto it = std::find_if(out.begin(), out.end(), [&](const BoundListener& b) {
      auto e = b.acceptor.local_endpoint(ec);
      return e.address().is_v4() && e.address().is_unspecified();
    });
    std::rotate(out.begin(), it, it + 1);
  }
  return out;
}

}  // namespace tarvo::app
