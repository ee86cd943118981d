#include "http/request.hpp"

#include <charconv>

#include "core/text.hpp"

namespace tarvo::http {

std::expected<std::string, Response> path_text(const Request& r, size_t index) {
  if (index >= r.raw_params.size()) return std::unexpected(text_response(500, "missing path parameter"));
  std::string v = core::percent_decode(r.raw_params[index], false);
  if (!core::is_valid_utf8(v))
    return std::unexpected(text_response(400, "Invalid URL: path parameter is not valid UTF-8"));
  return v;
}

std::expected<std::int64_t, Response> path_i64(const Request& r, size_t index) {
  auto t = path_text(r, index);
  if (!t) return std::unexpected(std::move(t.error()));
  auto v = parse_query_signed("id", *t);
  if (!v) return std::unexpected(text_response(400, "Invalid URL: Cannot parse `" + *t + "` to a `i64`"));
  return *v;
}

QueryReader::QueryReader(std::string_view raw) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // '+' stays a plus sign: every query value is a number or a flag, and "limit=+5"
    // is meant as a signed-looking number, not " 5".
    std::string name = core::lossy_utf8(core::percent_decode(pair.substr(0, eq), false));
    std::string value =
        eq == std::string_view::npos ? std::string{} : core::lossy_utf8(core::percent_decode(pair.substr(eq + 1), false));
    values_[name].push_back(std::move(value));
  }
}

std::expected<std::optional<std::string>, std::string> QueryReader::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::optional<std::string>{};
  if (it->second.size() > 1) return std::unexpected("duplicate field `" + std::string(name) + "`");
  return std::optional<std::string>{it->second.front()};
}

std::expected<std::uint64_t, std::string> parse_query_unsigned(std::string_view name, std::string_view v,
                                                               std::uint64_t max) {
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string(name) + ": cannot parse integer from empty string");
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(std::string(name) + ": invalid digit found in string");
  std::uint64_t out = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (r.ec != std::errc{} || out > max)
    return std::unexpected(std::string(name) + ": number too large to fit in target type");
  return out;
}

std::expected<std::int64_t, std::string> parse_query_signed(std::string_view name, std::string_view v) {
  bool neg = false;
  std::string_view digits = v;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(std::string(name) + ": cannot parse integer from empty string");
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(std::string(name) + ": invalid digit found in string");
  // Built up in place: g++ 12 warns (-Wrestrict, a false alarm) on "-" + string.
  std::string text;
  if (neg) text += '-';
  text += digits;
  std::int64_t out = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size())
    return std::unexpected(std::string(name) + ": number too large to fit in target type");
  return out;
}

std::expected<bool, std::string> parse_query_bool(std::string_view name, std::string_view v) {
  if (v == "true") return true;
  if (v == "false") return false;
  return std::unexpected(std::string(name) + ": provided string was not `true` or `false`");
}

namespace {
// application/json, or any type/subtype ending in "+json"; parameters are ignored.
bool is_json_content_type(std::string_view ct) {
  std::string_view mime = ct.substr(0, ct.find(';'));
  std::string m = core::to_lower_ascii(core::trim(mime));
  if (m == "application/json") return true;
  size_t slash = m.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  return m.size() > slash + 5 && m.ends_with("+json");
}
}  // namespace

std::expected<core::Json, Response> json_body(const Request& r) {
  if (!is_json_content_type(r.content_type))
    return std::unexpected(text_response(415, "Expected request with `Content-Type: application/json`"));
  if (r.body_too_large)
    return std::unexpected(text_response(413, "Failed to buffer the request body: length limit exceeded"));
  auto j = core::parse_json(r.body);
  if (!j) {
    if (j.error().syntax)
      return std::unexpected(text_response(400, "Failed to parse the request body as JSON: " + j.error().message));
    return std::unexpected(
        text_response(422, "Failed to deserialize the JSON body into the target type: " + j.error().message));
  }
  return std::move(*j);
}

}  // namespace tarvo::http
