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
}  // namespace

TracerouteResult parse_traceroute_output(std::string_view output, std::string_view destination) {
  TracerouteResult r;
  r.destination = std::string(destination);
  // A destination given as an address is matched by address; canonical text is
  // the text itself, since leading zeros do not read as a dotted quad.
  const bool dest_is_ipv4 = is_ipv4(destination);

  auto lines = split_lines(output);
  for (size_t n = 1; n < lines.size(); ++n) {  // the first line is the tool's header
    std::string_view line = core::trim(lines[n]);
    if (line.empty()) continue;
    auto words = split_words(line);
    auto number = read_u32(words[0]);
    if (!number) continue;

    TracerouteHop hop;
    hop.hop_number = *number;
    if (words.size() == 1 || words[1] == "*") {
      hop.status = "timeout";
      r.hops.push_back(std::move(hop));
      continue;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      std::string_view w = words[i];
      if (w.starts_with('(') && w.ends_with(')')) {
        hop.ip = std::string(trim_parens(w));
        if (i >= 2) hop.hostname = std::string(words[1]);
      } else if (w.ends_with("ms") && w.size() > 2) {
        hop.rtt_ms = read_f32(strip_suffixes(w, "ms"));
      } else if (w == "ms") {
        // the unit of the number before it
      } else if (auto v = read_f32(w); v && i + 1 < words.size() && words[i + 1] == "ms") {
        hop.rtt_ms = v;
      } else if (w.find('.') != std::string_view::npos && !hop.ip && is_ipv4(w)) {
        hop.ip = std::string(w);
      }
    }
    if (!hop.ip && !hop.hostname) {
      if (is_ipv4(words[1]))
        hop.ip = std::string(words[1]);
      else if (!words[1].starts_with('*'))
        hop.hostname = std::string(words[1]);
    }
    if (hop.hostname && hop.hostname->find(destination) != std::string::npos) r.reached_destination = true;
    if (hop.ip && dest_is_ipv4 && *hop.ip == destination) r.reached_destination = true;
    hop.status = "ok";
    r.hops.push_back(std::move(hop));
  }
  r.total_hops = static_cast<std::uint32_t>(r.hops.size());
  return r;
}

}  // namespace tarvo::diagnostics
