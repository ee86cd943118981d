#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

namespace tarvo::diagnostics {

bool looks_like_option(std::string_view value) {
  return !value.empty() && (value.front() == '-' || value.front() == '/');
}

PingResult parse_ping_output(std::string_view output, std::uint32_t count) {
  PingResult r;
  r.packets_sent = count;
  r.packets_received = 0;
  r.packet_loss_percent = 100.0f;

  // The resolved address is whatever the first parentheses of the output enclose.
  size_t open = output.find('(');
  size_t close = output.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    r.resolved_ip = std::string(output.substr(open + 1, close - open - 1));

  for (std::string_view line : split_lines(output)) {
    if (line.find("packets transmitted") != std::string_view::npos ||
        line.find("packets received") != std::string_view::npos) {
      auto words = split_words(line);
      for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if ((w == "transmitted," || w == "transmitted") && i >= 1) {
          r.packets_sent = read_u32(words[i - 1]).value_or(count);
        } else if ((w == "received," || w == "received") && i >= 1) {
          r.packets_received = read_u32(words[i - 1]).value_or(0);
        }
        if (w.ends_with('%')) r.packet_loss_percent = read_f32(strip_suffixes(w, "%")).value_or(100.0f);
      }
    }
    if (line.find("min/avg/max") != std::string_view::npos) {
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view rest = core::trim(line.substr(eq + 1));
      std::vector<std::string_view> pieces;
      size_t pos = 0;
      while (true) {
        size_t slash = rest.find('/', pos);
        pieces.push_back(rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
      }
      if (pieces.size() < 3) continue;
      r.min_ms = read_f32(core::trim(pieces[0]));
      r.avg_ms = read_f32(core::trim(pieces[1]));
      std::string_view max = strip_suffixes(strip_suffixes(core::trim(pieces[2]), " ms"), "ms");
      r.max_ms = read_f32(max);
    }
  }
  r.success = r.packets_received > 0;
  return r;
}

}  // namespace tarvo::diagnostics
