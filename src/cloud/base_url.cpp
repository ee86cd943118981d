// The check of the cloud's API root (TARVO_CLOUD_URL). A pure reading of the
// text: libcurl is not opened for it.
#include <boost/asio/ip/address.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.hpp"
#include "core/ipv4.hpp"
#include "core/text.hpp"

namespace tarvo::cloud {

namespace {

// The parts of an absolute URL this check needs, from a strict reading of the
// generic URI grammar: anything outside it (spaces, backslashes, non-ASCII,
// stray '@' or '[', a bad escape or port) is refused rather than guessed at, so
// a URL accepted here names the same host for libcurl.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;  // absent: no "//" authority
};

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every character is one the grammar allows somewhere, and each '%' starts an escape.
bool uri_characters_ok(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '%') {
      if (i + 2 >= t.size() || !is_hex(t[i + 1]) || !is_hex(t[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && std::string_view(":/?#[]@").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Characters allowed in a userinfo (with ':') or a registered name (without).
bool plain_part_ok(std::string_view t, bool colon_ok) {
  for (char c : t) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != '%' && !(colon_ok && c == ':')) return false;
  }
  return true;
}

std::optional<UrlParts> split_url(std::string_view t) {
  if (!uri_characters_ok(t)) return std::nullopt;
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = t.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return std::nullopt;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlParts parts{core::to_lower_ascii(scheme), std::nullopt};
  std::string_view rest = t.substr(colon + 1);
  // '[' and ']' belong only around an IPv6 host.
  auto brackets_outside = [](std::string_view v) {
    return v.find_first_of("[]") != std::string_view::npos;
  };
  if (!rest.starts_with("//")) {
    if (brackets_outside(rest)) return std::nullopt;
    return parts;
  }
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos && brackets_outside(rest.substr(end))) return std::nullopt;
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!plain_part_ok(authority.substr(0, at), true)) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (brackets_outside(host.substr(1, host.size() - 2))) return std::nullopt;
  } else {
    std::size_t pc = authority.find(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    if (!plain_part_ok(host, false)) return std::nullopt;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  parts.host = std::string(host);
  return parts;
}

// Loopback as the URL names it: 127.0.0.0/8 as a dotted quad, [::1] or
// "localhost". Other spellings of an address (127.1, one decimal number,
// escapes) are not read as one.
bool is_loopback_host(std::string host) {
  host = core::to_lower_ascii(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    // A zone ("%lo") is not part of a plain address literal.
    if (inner.find('%') != std::string::npos) return false;
    boost::system::error_code ec;
    auto a6 = boost::asio::ip::make_address_v6(inner, ec);
    return !ec && a6.is_loopback();
  }
  auto a4 = core::read_ipv4(host);
  return a4 && a4->is_loopback();
}

}  // namespace

std::expected<std::string, std::string> check_cloud_base_url(std::string_view url) {
  const std::string text(url);
  auto refuse = [&](std::string why) {
    return std::unexpected("TARVO_CLOUD_URL " + why + ": " + text);
  };
  // Checked here rather than by libcurl, which is opened only for a transfer.
  auto parts = split_url(text);
  if (!parts) return refuse("is not a valid URL");
  const std::string& s = parts->scheme;
  const std::string h = parts->host.value_or("");
  if (h.empty()) return refuse("has no host");
  if (s == "https") return text;
  if (s == "http" && is_loopback_host(h)) return text;
  return refuse("must be an https URL (plain http is accepted only for a loopback host)");
}

std::expected<std::string, std::string> cloud_base_url_from_env() {
  const char* v = std::getenv("TARVO_CLOUD_URL");
  if (!v || !*v) return std::string(default_cloud_base_url);
  return check_cloud_base_url(v);
}

}  // namespace tarvo::cloud
