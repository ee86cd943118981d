#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

namespace tarvo::diagnostics {

namespace {
std::string_view trim_parens(std::string_view w) {
  while (!w.empty() && (w.front() == '(' || w.front() == ')')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '(' || w.back() == ')')) w.remove_suffix(1);
  return w;
}

bool bracketed(std::string_view w) { return w.size() > 2 && w.front() == '[' && w.back() == ']'; }

// Windows writes a time under one millisecond as "<1 ms": the bound is the best figure.
std::optional<float> read_time(std::string_view w) {
  if (w.starts_with('<')) w.remove_prefix(1);
  return read_f32(w);
}

// Windows' header names the traced address: "Tracing route to NAME [ADDR]".
std::optional<std::string> windows_traced_address(std::string_view header) {
  header = core::trim(header);
  if (!header.starts_with("Tracing route to ")) return std::nullopt;
  auto words = split_words(header);
  if (words.size() < 5 || !bracketed(words[4])) return std::nullopt;
  std::string_view a = words[4].substr(1, words[4].size() - 2);
  if (!is_ipv4(a) && !is_ipv6(a)) return std::nullopt;
  return std::string(a);
}

// A Windows hop whose first probe got no answer but a later one did:
// "4  *  12 ms  11 ms  10.0.0.1". Linux lines name their address in parentheses.
bool windows_partial_answer(const std::vector<std::string_view>& words) {
  if (words.size() < 3) return false;
  for (auto w : words)
    if (w.starts_with('(')) return false;
  std::string_view last = words.back();
  return is_ipv4(last) || (bracketed(last) && words.size() >= 4);
}
}  // namespace

model::TracerouteResult parse_traceroute_output(std::string_view output, std::string_view destination) {
  model::TracerouteResult r;
  r.destination = std::string(destination);
  // A destination given as an address is matched by address; canonical text is
  // the text itself, since leading zeros do not read as a dotted quad.
  const bool dest_is_ipv4 = is_ipv4(destination);

  auto lines = split_lines(output);
  // Windows output opens with a blank line, so its header is looked for on every line.
  std::optional<std::string> traced_address;
  for (auto line : lines)
    if (!traced_address) traced_address = windows_traced_address(line);
  for (size_t n = 1; n < lines.size(); ++n) {  // the first line is the tool's header
    std::string_view line = core::trim(lines[n]);
    if (line.empty()) continue;
    auto words = split_words(line);
    auto number = read_u32(words[0]);
    if (!number) continue;

    model::TracerouteHop hop;
    hop.hop_number = *number;
    if (words.size() == 1 || (words[1] == "*" && !windows_partial_answer(words))) {
      hop.status = "timeout";
      r.hops.push_back(std::move(hop));
      continue;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      std::string_view w = words[i];
      if (w.starts_with('(') && w.ends_with(')')) {
        hop.ip = std::string(trim_parens(w));
        if (i >= 2) hop.hostname = std::string(words[1]);
      } else if (bracketed(w) && (is_ipv4(w.substr(1, w.size() - 2)) || is_ipv6(w.substr(1, w.size() - 2)))) {
        // Windows: "name [address]", the name just before the brackets.
        hop.ip = std::string(w.substr(1, w.size() - 2));
        if (i >= 2 && words[i - 1] != "ms" && !words[i - 1].ends_with("ms")) hop.hostname = std::string(words[i - 1]);
      } else if (w.ends_with("ms") && w.size() > 2) {
        hop.rtt_ms = read_time(strip_suffixes(w, "ms"));
      } else if (w == "ms") {
        // the unit of the number before it
      } else if (auto v = read_time(w); v && i + 1 < words.size() && words[i + 1] == "ms") {
        hop.rtt_ms = v;
      } else if (w.find('.') != std::string_view::npos && !hop.ip && is_ipv4(w)) {
        hop.ip = std::string(w);
      }
    }
    if (!hop.ip && !hop.hostname) {
      if (is_ipv4(words[1]))
        hop.ip = std::string(words[1]);
      else if (!words[1].starts_with('*') && !words[1].starts_with('<'))
        hop.hostname = std::string(words[1]);
    }
    if (hop.hostname && hop.hostname->find(destination) != std::string::npos) r.reached_destination = true;
    if (hop.ip && dest_is_ipv4 && *hop.ip == destination) r.reached_destination = true;
    if (hop.ip && traced_address && *hop.ip == *traced_address) r.reached_destination = true;
    hop.status = "ok";
    r.hops.push_back(std::move(hop));
  }
  r.total_hops = static_cast<std::uint32_t>(r.hops.size());
  return r;
}

}  // namespace tarvo::diagnostics
