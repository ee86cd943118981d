#include "notify/config.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include <fstream>
#include <tuple>

#include "core/text.hpp"

namespace tarvo::notify {
namespace {

std::expected<std::string, std::string> read_secret(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read the {} file '{}'", what, path));
  // The first line only, as the help says: whatever follows (a comment, a second
  // key during a rotation) is not part of the secret.
  std::string v;
  std::getline(in, v, '\n');
  if (in.bad()) return std::unexpected(fmt::format("cannot read the {} file '{}'", what, path));
  v = v.substr(0, v.find('\r'));
  if (v.empty()) return std::unexpected(fmt::format("the first line of the {} file '{}' is empty", what, path));
  return v;
}

// The host as written in the authority, read by hand: Boost.URL 1.81 takes
// "192.168.1.10.example.test" as the address 192.168.1.10, while an HTTP client
// would look up the whole name.
std::string written_host(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view auth = url.substr(start + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  if (!auth.empty() && auth.front() == '[') return std::string(auth.substr(0, auth.find(']') + 1));
  return std::string(auth.substr(0, auth.find(':')));
}

// The URL as an error may show it: scheme and authority without user information;
// a path, query or fragment (where tokens live) only said to be there.
std::string for_error(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return "(not shown)";
  std::string_view rest = url.substr(start + 3);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  const bool more = auth.size() < rest.size() && rest.substr(auth.size()) != "/";
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  return fmt::format("{}://{}{}", url.substr(0, start), auth, more ? " (path hidden)" : "");
}

// Boost.URL's reading of the URL, refused where its host is not the written one.
boost::system::result<boost::urls::url_view> parse_url(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (u && core::to_lower_ascii(written_host(url)) != core::to_lower_ascii(u->encoded_host()))
    return boost::urls::error::bad_pct_hexdig;
  return u;
}

}  // namespace

bool plain_text_host_allowed(std::string_view host) {
  if (core::to_lower_ascii(host) == "localhost") return true;
  std::string h(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // Address literals only: digits and dots, or an IPv6 form with ':'.
  const bool v4_chars = !h.empty() && h.find_first_not_of("0123456789.") == std::string::npos;
  if (!v4_chars && h.find(':') == std::string::npos) return false;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(h, ec);
  if (ec) return false;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  auto v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped())
    return plain_text_host_allowed(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string());
  return (v6.to_bytes()[0] & 0xFE) == 0xFC;
}

std::expected<void, std::string> check_webhook_url(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return std::unexpected(fmt::format("not a URL: '{}'", for_error(url)));
  const std::string scheme = core::to_lower_ascii(u->scheme());
  if (u->host().empty()) return std::unexpected(fmt::format("no host in '{}'", for_error(url)));
  if (scheme == "https") return {};
  if (scheme == "http") {
    if (plain_text_host_allowed(u->host())) return {};
    return std::unexpected(fmt::format(
        "'{}': plain http only to a loopback or private-range address; use https", for_error(url)));
  }
  return std::unexpected(fmt::format("'{}': the URL must be https (or http to a LAN address)", for_error(url)));
}

std::expected<MqttTarget, std::string> parse_mqtt_url(std::string_view url, bool tls_available) {
  auto u = parse_url(url);
  if (!u) return std::unexpected(fmt::format("not an MQTT URL: '{}'", for_error(url)));
  MqttTarget t;
  const std::string scheme = core::to_lower_ascii(u->scheme());
  if (scheme == "mqtts") {
    if (!tls_available) return std::unexpected("mqtts:// is not available in this build");
    t.tls = true;
    t.port = 8883;
  } else if (scheme != "mqtt") {
    return std::unexpected(fmt::format("'{}': the URL must be mqtt:// or mqtts://", for_error(url)));
  }
  if (u->has_password()) return std::unexpected("a password in the MQTT URL is refused: use --mqtt-password-file");
  if (!(u->path().empty() || u->path() == "/") || u->has_query() || u->has_fragment())
    return std::unexpected(fmt::format("'{}': an MQTT URL names a broker only: mqtt://[user@]host[:port]",
                                       for_error(url)));
  std::string host = u->host();
  if (host.empty()) return std::unexpected(fmt::format("no host in '{}'", for_error(url)));
  if (!t.tls && !plain_text_host_allowed(host))
    return std::unexpected(fmt::format(
        "'{}': plain mqtt only to a loopback or private-range address; use mqtts", for_error(url)));
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  t.host = host;
  if (u->has_port()) {
    const std::string p = u->port();
    unsigned v = 0;
    for (char c : p) {
      if (c < '0' || c > '9' || (v = v * 10 + static_cast<unsigned>(c - '0')) > 65535)
        return std::unexpected(fmt::format("bad port in '{}'", for_error(url)));
    }
    if (p.empty() || v == 0) return std::unexpected(fmt::format("bad port in '{}'", for_error(url)));
    t.port = static_cast<std::uint16_t>(v);
  }
  if (u->has_userinfo()) {
    std::string user = u->user();
    if (user.empty()) return std::unexpected("an empty MQTT user name");
    t.user = user;
  }
  return t;
}

std::string url_for_log(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return "(unreadable URL)";
  const std::string scheme = core::to_lower_ascii(u->scheme());
  std::string port = u->has_port() ? std::string(u->port()) : scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  std::string out = scheme + "://" + std::string(u->encoded_host());
  if (!port.empty()) out += ":" + port;
  // A webhook's path is often its token (chat services, private ntfy topics).
  if (!(u->encoded_path().empty() || u->encoded_path() == "/") || u->has_query() || u->has_fragment())
    out += " (path hidden)";
  return out;
}

std::expected<Config, std::string> load_config(const Options& o, bool mqtt_available, bool mqtt_tls_available) {
  Config c;
  // Each usage error names its option: the text alone does not say which of several it was.
  auto named = [](std::string_view option, const std::string& text) {
    return std::unexpected(fmt::format("{}: {}", option, text));
  };
  for (const auto& [option, list] : {std::pair{"--webhook", &o.webhooks}, std::pair{"--ntfy", &o.ntfy}})
    for (const auto& url : *list)
      if (auto ok = check_webhook_url(url); !ok) return named(option, ok.error());
  c.webhooks = o.webhooks;
  c.ntfy = o.ntfy;
  // URLs holding a token come from files, out of the process list.
  for (auto [option, files, into, what] :
       {std::tuple{"--webhook-url-file", &o.webhook_url_files, &c.webhooks, "webhook URL"},
        std::tuple{"--ntfy-url-file", &o.ntfy_url_files, &c.ntfy, "ntfy URL"}})
    for (const auto& path : *files) {
      auto url = read_secret(path, what);
      if (!url) return named(option, url.error());
      if (auto ok = check_webhook_url(*url); !ok) return named(option, ok.error());
      into->push_back(std::move(*url));
    }
  if (!o.webhook_secret_file.empty()) {
    if (c.webhooks.empty() && c.ntfy.empty())
      return std::unexpected("--webhook-secret-file needs a --webhook or --ntfy");
    auto s = read_secret(o.webhook_secret_file, "webhook secret");
    if (!s) return named("--webhook-secret-file", s.error());
    c.webhook_secret = std::move(*s);
  }
  if (!o.mqtt_url.empty()) {
    if (!mqtt_available) return std::unexpected("--mqtt is not available in this build");
    auto t = parse_mqtt_url(o.mqtt_url, mqtt_tls_available);
    if (!t) return named("--mqtt", t.error());
    if (!o.mqtt_password_file.empty()) {
      if (!t->user) return std::unexpected("--mqtt-password-file needs a user in the URL: mqtt://user@host");
      auto p = read_secret(o.mqtt_password_file, "MQTT password");
      if (!p) return named("--mqtt-password-file", p.error());
      t->password = std::move(*p);
    }
    if (!o.mqtt_ca_file.empty()) {
      if (!t->tls) return std::unexpected("--mqtt-ca-file needs an mqtts:// URL");
      if (!std::ifstream(o.mqtt_ca_file)) return named("--mqtt-ca-file", fmt::format("cannot read '{}'", o.mqtt_ca_file));
      t->ca_file = o.mqtt_ca_file;
    }
#ifdef _WIN32
    // The Windows program's OpenSSL does not read Windows' certificate store.
    if (t->tls && t->ca_file.empty())
      return std::unexpected("--mqtt mqtts:// needs --mqtt-ca-file in the Windows program (it does not read "
                             "Windows' certificate store)");
#endif
    c.mqtt = std::move(*t);
  } else if (!o.mqtt_password_file.empty() || !o.mqtt_ca_file.empty()) {
    return std::unexpected("--mqtt-password-file and --mqtt-ca-file need --mqtt");
  }
  constexpr std::string_view prefix_rule = "a topic prefix must be non-empty, without '+', '#' or a leading or trailing '/'";
  if (!valid_prefix(o.topics.discovery_prefix)) return named("--mqtt-discovery-prefix", std::string(prefix_rule));
  if (!valid_prefix(o.topics.base)) return named("--mqtt-topic-prefix", std::string(prefix_rule));
  c.topics = o.topics;
  c.max_age = std::chrono::hours(o.max_age_hours);
  c.retry_cap = std::chrono::seconds(o.retry_max_seconds);
  return c;
}

}  // namespace tarvo::notify
