#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace tarvo::diagnostics {

namespace {

// The number after "LABEL = " in a Windows summary line ("Sent = 4,", "Minimum = 1ms,").
std::optional<std::string_view> labelled_value(std::string_view line, std::string_view label) {
  auto words = split_words(line);
  for (size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i] == label && words[i + 1] == "=") {
      std::string_view v = words[i + 2];
      if (v.ends_with(',')) v.remove_suffix(1);
      return v;
    }
  }
  return std::nullopt;
}

// Windows ping prints no parentheses around the address: "Pinging NAME [ADDR] with
// 32 bytes of data:" or "Pinging ADDR with ...". Nothing for other headers.
std::optional<std::string> windows_ping_address(std::string_view line) {
  if (!line.starts_with("Pinging ")) return std::nullopt;
  auto words = split_words(line);
  if (words.size() < 2) return std::nullopt;
  if (words.size() >= 3 && words[2].starts_with('[') && words[2].ends_with(']'))
    return std::string(words[2].substr(1, words[2].size() - 2));
  if (is_ipv4(words[1]) || is_ipv6(words[1])) return std::string(words[1]);
  return std::nullopt;
}

// Windows counts "Destination host unreachable" answers from a router as received.
bool windows_unreachable_reply(std::string_view line) {
  return line.starts_with("Reply from ") && line.find("unreachable") != std::string_view::npos;
}

}  // namespace

bool looks_like_option(std::string_view value) {
  return !value.empty() && (value.front() == '-' || value.front() == '/');
}

model::PingResult parse_ping_output(std::string_view output, std::uint32_t count) {
  model::PingResult r;
  r.packets_sent = count;
  r.packets_received = 0;
  r.packet_loss_percent = 100.0f;

  // The resolved address is whatever the first parentheses of the output enclose.
  size_t open = output.find('(');
  size_t close = output.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    r.resolved_ip = std::string(output.substr(open + 1, close - open - 1));

  bool windows_counts = false;
  bool windows_address = false;
  std::uint32_t unreachable_replies = 0;
  for (std::string_view line : split_lines(output)) {
    std::string_view trimmed = core::trim(line);
    if (!windows_address) {
      if (auto a = windows_ping_address(trimmed)) {
        r.resolved_ip = std::move(a);
        windows_address = true;
      } else if (trimmed.starts_with("Pinging ")) {
        // The only parentheses in Windows output are the loss figure's.
        r.resolved_ip.reset();
        windows_address = true;
      }
    }
    if (windows_unreachable_reply(trimmed)) ++unreachable_replies;
    if (trimmed.starts_with("Packets: Sent = ")) {
      windows_counts = true;
      r.packets_sent = read_u32(labelled_value(trimmed, "Sent").value_or("")).value_or(count);
      r.packets_received = read_u32(labelled_value(trimmed, "Received").value_or("")).value_or(0);
      size_t open_loss = trimmed.find('(');
      size_t pct = trimmed.find('%', open_loss == std::string_view::npos ? 0 : open_loss);
      r.packet_loss_percent = 100.0f;
      if (open_loss != std::string_view::npos && pct != std::string_view::npos)
        r.packet_loss_percent = read_f32(trimmed.substr(open_loss + 1, pct - open_loss - 1)).value_or(100.0f);
    }
    if (trimmed.starts_with("Minimum = ")) {
      auto ms = [&](std::string_view label) -> std::optional<float> {
        auto v = labelled_value(trimmed, label);
        if (!v) return std::nullopt;
        return read_f32(strip_suffixes(*v, "ms"));
      };
      r.min_ms = ms("Minimum");
      r.max_ms = ms("Maximum");
      r.avg_ms = ms("Average");
    }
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
  if (windows_counts && unreachable_replies > 0 && r.packets_sent > 0) {
    r.packets_received -= std::min(r.packets_received, unreachable_replies);
    r.packet_loss_percent =
        100.0f * static_cast<float>(r.packets_sent - std::min(r.packets_sent, r.packets_received)) /
        static_cast<float>(r.packets_sent);
  }
  r.success = r.packets_received > 0;
  return r;
}

}  // namespace tarvo::diagnostics
