#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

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

std::optional<std::string_view> bracketed_address(std::string_view w) {
  if (!bracketed(w)) return std::nullopt;
  std::string_view a = w.substr(1, w.size() - 2);
  if (!is_address(a)) return std::nullopt;
  return a;
}

// The traced address, from Windows' header: the first bracketed address before
// the first hop. Its wording is the display language's ("Tracing route to NAME
// [ADDR]", "Routenverfolgung zu NAME [ADDR]", Chinese names it on its second
// line), the brackets are the same in all.
std::optional<std::string> windows_traced_address(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    auto words = split_words(line);
    if (!words.empty() && read_u32(words[0])) break;  // the first hop
    for (auto w : words)
      if (auto a = bracketed_address(w)) return std::string(*a);
  }
  return std::nullopt;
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

// The unit after a probe's time: Latin "ms" in every language, but times under
// a millisecond carry the display language's unit ("<1 мс", "<1 毫秒"), which has
// no ASCII letter or digit.
bool time_unit(std::string_view w) {
  if (w == "ms") return true;
  return !w.empty() && std::none_of(w.begin(), w.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || u == '*' || u == '[' || u == '<');
  });
}

// Windows' hop line: the number, three probe fields ("<n> ms", "<1 ms", "*",
// also "<1ms" attached), then the host. Split on white space: the localized
// units shift the columns. Nothing when the line has another shape.
struct WindowsHop {
  std::optional<float> rtt;  // the last time read, as for the other forms
  bool answered = false;     // some probe has a time
  std::vector<std::string_view> host;
};

std::optional<WindowsHop> windows_hop(const std::vector<std::string_view>& words) {
  WindowsHop h;
  size_t i = 1;
  for (int probe = 0; probe < 3; ++probe) {
    if (i >= words.size()) return std::nullopt;
    std::string_view w = words[i];
    if (w == "*") {
      ++i;
      continue;
    }
    std::string_view t = w.starts_with('<') ? w.substr(1) : w;
    if (t.ends_with("ms") && t.size() > 2) {
      h.rtt = read_f32(strip_suffixes(t, "ms"));
      if (!h.rtt) return std::nullopt;
      ++i;
    } else if (auto v = read_f32(t); v && i + 1 < words.size() && time_unit(words[i + 1])) {
      h.rtt = v;
      i += 2;
    } else {
      return std::nullopt;
    }
    h.answered = true;
  }
  h.host.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return h;
}
}  // namespace

model::TracerouteResult parse_traceroute_output(std::string_view output, std::string_view destination) {
  model::TracerouteResult r;
  r.destination = std::string(destination);
  // A destination given as an address is matched by address; canonical text is
  // the text itself, since leading zeros do not read as a dotted quad.
  const bool dest_is_address = is_ipv4(destination) || is_ipv6(destination);

  auto lines = split_lines(output);
  std::optional<std::string> traced_address = windows_traced_address(lines);
  for (size_t n = 1; n < lines.size(); ++n) {  // the first line is the tool's header
    std::string_view line = core::trim(lines[n]);
    if (line.empty()) continue;
    auto words = split_words(line);
    auto number = read_u32(words[0]);
    if (!number) continue;

    model::TracerouteHop hop;
    hop.hop_number = *number;
    auto reached = [&](const model::TracerouteHop& h) {
      if (h.hostname && h.hostname->find(destination) != std::string::npos) return true;
      if (h.ip && dest_is_address && *h.ip == destination) return true;
      return h.ip && traced_address && *h.ip == *traced_address;
    };
    if (auto w = windows_hop(words)) {
      // The host: "name [address]", a bare address, or, after three "*", the
      // localized "Request timed out." sentence.
      if (!w->host.empty()) {
        std::string_view last = w->host.back();
        if (auto a = bracketed_address(last)) {
          hop.ip = std::string(*a);
        } else if (is_address(last) && w->host.size() == 1) {
          hop.ip = std::string(last);
        }
        if (bracketed(last) && w->host.size() >= 2) hop.hostname = std::string(w->host[w->host.size() - 2]);
        else if (w->answered && !hop.ip && w->host.size() == 1) hop.hostname = std::string(last);
      }
      if (!w->answered && !hop.ip && !hop.hostname) {
        hop.status = "timeout";
        r.hops.push_back(std::move(hop));
        continue;
      }
      hop.rtt_ms = w->rtt;
      if (reached(hop)) r.reached_destination = true;
      hop.status = "ok";
      r.hops.push_back(std::move(hop));
      continue;
    }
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
    if (reached(hop)) r.reached_destination = true;
    hop.status = "ok";
    r.hops.push_back(std::move(hop));
  }
  r.total_hops = static_cast<std::uint32_t>(r.hops.size());
  return r;
}

}  // namespace tarvo::diagnostics
