#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace tarvo::diagnostics {

namespace {

// Windows' ping prints its summary in the display language, but its shape is
// the same in every language seen: the counts are the first three numbers
// after a free-standing "=" ("Sent = 4,", "enviados = 4,", "送信 = 4、受信"), the
// loss is the number glued to "%" ("(0% loss)", "(perte 25%)", "(0% の損失)"),
// and the round trips are the next three "=" numbers, in the order minimum,
// maximum, average. So the reader goes by "=", "%", brackets and addresses,
// never by the words around them.

// The number a word begins with: "4," "4、受信" "21ms," "7мсек," give 4, 4, 21, 7.
std::string_view leading_number(std::string_view w) {
  size_t n = 0;
  while (n < w.size() && ((w[n] >= '0' && w[n] <= '9') || w[n] == '.')) ++n;
  return w.substr(0, n);
}

// The words after each free-standing "=" of a statistics block.
std::vector<std::string_view> values_after_equals(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == "=") out.push_back(i + 1 < words.size() ? words[i + 1] : std::string_view{});
  return out;
}

size_t equals_count(std::string_view line) {
  size_t n = 0;
  for (auto w : split_words(line))
    if (w == "=") ++n;
  return n;
}

// The loss figure: the digits right before the first "%" of the block.
float loss_percent(std::string_view block) {
  size_t pct = block.find('%');
  if (pct == std::string_view::npos) return 100.0f;
  size_t start = pct;
  while (start > 0 && ((block[start - 1] >= '0' && block[start - 1] <= '9') || block[start - 1] == '.')) --start;
  return read_f32(block.substr(start, pct - start)).value_or(100.0f);
}

// The header, the line that announces the echo requests: it ends with ":" (French
// " :"), holds the payload size as a word of its own and no "=" ("Pinging NAME
// [ADDR] with 32 bytes of data:", "ADDR に ping を送信しています 32 バイトのデータ:").
bool windows_header(std::string_view line, const std::vector<std::string_view>& words) {
  if (!line.ends_with(':') || line.find('=') != std::string_view::npos) return false;
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return read_u32(w).has_value(); });
}

// The header's address: the bracketed one after a name, or the bare address.
std::optional<std::string> header_address(const std::vector<std::string_view>& words) {
  for (auto w : words)
    if (w.size() > 2 && w.front() == '[' && w.back() == ']' && is_address(w.substr(1, w.size() - 2)))
      return std::string(w.substr(1, w.size() - 2));
  for (auto w : words)
    if (is_address(w)) return std::string(w);
  return std::nullopt;
}

// An answer from an address that carries no fields: a router's "Destination host
// unreachable" (or "TTL expired in transit"). Windows counts those as received.
// Such a line names an address, then a ":", then a sentence without "=" or "<";
// a real reply has its fields there ("bytes=32 time<1ms", "tempo=31ms").
bool fieldless_reply(std::string_view line) {
  if (line.empty() || line.back() == ':') return false;
  for (auto w : split_words(line)) {
    std::string_view a = w;
    if (!is_address(a) && a.ends_with(':')) a.remove_suffix(1);
    if (!is_address(a)) continue;
    size_t colon = line.find(':', static_cast<size_t>(w.data() - line.data()) + a.size());
    if (colon == std::string_view::npos) return false;
    std::string_view rest = core::trim(line.substr(colon + 1));
    return !rest.empty() && rest.find_first_of("=<") == std::string_view::npos;
  }
  return false;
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
  auto lines = split_lines(output);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    std::string_view trimmed = core::trim(line);
    if (!windows_address) {
      auto words = split_words(trimmed);
      if (windows_header(trimmed, words)) {
        // The only parentheses in Windows output are the loss figure's.
        r.resolved_ip = header_address(words);
        windows_address = true;
      }
    }
    if (fieldless_reply(trimmed)) ++unreachable_replies;
    const bool unix_form = line.find("packets transmitted") != std::string_view::npos ||
                           line.find("packets received") != std::string_view::npos ||
                           line.find("min/avg/max") != std::string_view::npos;
    if (!unix_form && equals_count(trimmed) > 0) {
      // A statistics block, joined over the lines Windows breaks it into: Italian
      // breaks the counts after the second one, German, Spanish and Russian put
      // the "(0% ...)" loss on a line of its own.
      std::string block(trimmed);
      for (int joined = 0; joined < 2 && n + 1 < lines.size(); ++joined) {
        std::string_view next = core::trim(lines[n + 1]);
        if (next.empty()) break;
        bool more = equals_count(block) < 3 || (block.find('%') == std::string::npos && next.starts_with('('));
        if (!more) break;
        block += ' ';
        block += next;
        ++n;
      }
      auto values = values_after_equals(split_words(block));
      if (values.size() >= 3 && block.find('%') != std::string::npos) {
        windows_counts = true;
        r.packets_sent = read_u32(leading_number(values[0])).value_or(count);
        r.packets_received = read_u32(leading_number(values[1])).value_or(0);
        r.packet_loss_percent = loss_percent(block);
      } else if (values.size() >= 3) {
        auto ms = [](std::string_view v) { return read_f32(leading_number(v)); };
        r.min_ms = ms(values[0]);
        r.max_ms = ms(values[1]);
        r.avg_ms = ms(values[2]);
      }
      continue;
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
