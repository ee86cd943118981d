#include "main/cli_listen.hpp"

#include <fmt/format.h>

#include "http/tls.hpp"
#include "main/cli_usage.hpp"

namespace tarvo::app {

namespace asio = boost::asio;

namespace {

std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Four decimal parts, 0 to 255, no leading zeros: the systems' own readers also
// take "10.1" or "010.0.0.1" (some in octal), and an address must mean one thing.
bool dotted_quad(std::string_view s) {
  int parts = 0;
  while (true) {
    size_t end = s.find('.');
    std::string_view part = s.substr(0, end);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255 || ++parts > 4) return false;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return parts == 4;
}

}  // namespace

std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("--listen {}: {}", text, why));
  };
  std::string_view addr = text;
  std::optional<std::uint16_t> port;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return refuse("no closing ']'");
    addr = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !(port = read_port(rest.substr(1)))) return refuse("not a port from 0 to 65535");
    }
    if (addr.find(':') == std::string_view::npos) return refuse("brackets hold an IPv6 address");
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos &&
                                            text.find(':', colon + 1) == std::string_view::npos) {
    addr = text.substr(0, colon);
    if (!(port = read_port(text.substr(colon + 1)))) return refuse("not a port from 0 to 65535");
  }
  boost::system::error_code ec;
  auto a = asio::ip::make_address(std::string(addr), ec);
  if (ec || addr.empty() || (a.is_v4() && !dotted_quad(addr)))
    return refuse("not an IPv4 or IPv6 address (a name is not taken: give the address)");
  if (a.is_multicast()) return refuse("a multicast address");
  if (a.is_v4() && a.to_v4().to_uint() == 0xFFFFFFFFu) return refuse("the broadcast address");
  return ListenAddress{a, port};
}

bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return name.front() != '.' && name.front() != '-' && name.find("..") == std::string_view::npos;
}

void add_listen_options(CLI::App& cli, Args& args) {
  auto* listen = cli.add_option_function<std::vector<std::string>>(
                        "--listen",
                        [&args](const std::vector<std::string>& values) {
                          for (const auto& v : values) args.listen.push_back(*parse_listen_address(v));
                        },
                        "Also listen on ADDR (an address of this machine; 0.0.0.0 or :: for all of them) at "
                        "PORT (default --port), repeatable. Every request there needs a sign-in; the loopback "
                        "listener stays as it is")
                    ->type_name("ADDR[:PORT]")
                    ->allow_extra_args(false)
                    ->check(checked_by([](const std::string& v) { return parse_listen_address(v); }));
  cli.add_option("--allow-host", args.allow_hosts,
                 "Also admit NAME in the Host header of a request to a --listen address (its addresses, this "
                 "machine's name and NAME.local always are), repeatable; e.g. a reverse proxy's name")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->needs(listen)
      ->check(CLI::Validator(
          [](std::string& v) {
            return valid_host_name(v) ? std::string() : fmt::format("not a host name: '{}'", v);
          },
          ""));
  // Without a TLS library in this build, the TLS options are usage errors.
  auto tls_check = CLI::Validator(
      [](std::string&) {
        return http::tls_available() ? std::string() : std::string("TLS is not available in this build");
      },
      "");
  auto* cert = cli.add_option("--tls-cert", args.tls_cert,
                              "Serve HTTPS on the --listen addresses with this certificate (PEM, with its chain)")
                   ->type_name("FILE")
                   ->check(tls_check)
                   ->needs(listen);
  auto* key = cli.add_option("--tls-key", args.tls_key, "The private key (PEM) of --tls-cert")
                  ->type_name("FILE")
                  ->check(tls_check)
                  ->needs(listen);
  cert->needs(key);
  key->needs(cert);
  auto* self = cli.add_flag("--tls-self-signed", args.tls_self_signed,
                            "Serve HTTPS on the --listen addresses with a certificate of this service's own, made "
                            "once in the database's folder (its SHA-256 fingerprint is logged at start)")
                   ->needs(listen)
                   ->excludes(cert)
                   ->excludes(key);
  if (!http::tls_available())
    self->each([](const std::string&) { throw CLI::ValidationError("--tls-self-signed", "TLS is not available in this build"); });
}

}  // namespace tarvo::app
