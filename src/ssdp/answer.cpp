#include "ssdp/answer.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace tarvo::ssdp {
namespace {

struct KeywordRow {
  std::string_view word;
  std::string_view result;
};

constexpr std::array<KeywordRow, 5> kNameRows = {{
    {"roku", "Roku"},
    {"samsung", "Samsung TV"},
    {"lg", "LG TV"},
    {"sony", "Sony TV"},
    {"plex", "Plex Media Server"},
}};

constexpr std::array<KeywordRow, 11> kVendorRows = {{
    {"roku", "Roku"},
    {"samsung", "Samsung"},
    {"lg", "LG"},
    {"sony", "Sony"},
    {"philips", "Philips"},
    {"belkin", "Belkin"},
    {"wemo", "Belkin"},
    {"netgear", "Netgear"},
    {"linksys", "Linksys"},
    {"asus", "ASUS"},
    {"tp-link", "TP-Link"},
}};

template <size_t N>
std::optional<std::string> first_match(const std::array<KeywordRow, N>& rows, std::string_view lowered) {
  for (const auto& r : rows)
    if (lowered.find(r.word) != std::string_view::npos) return std::string(r.result);
  return std::nullopt;
}

}  // namespace

std::string_view search_message() {
  static constexpr std::string_view kSearch =
      "M-SEARCH * HTTP/1.1\r\n"
      "Host: 239.255.255.250:1900\r\n"
      "Man: \"ssdp:discover\"\r\n"
      "MX: 2\r\n"
      "ST: ssdp:all\r\n"
      "\r\n";
  return kSearch;
}

std::optional<AnswerHeaders> read_answer(std::string_view datagram) {
  std::string text = core::lossy_utf8(datagram);
  if (!std::string_view(text).starts_with("HTTP/1.")) return std::nullopt;
  AnswerHeaders h;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = core::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = core::to_lower_ascii(core::trim(line.substr(0, colon)));
    std::string value(core::trim(line.substr(colon + 1)));
    if (name == "server") h.server = std::move(value);
    else if (name == "usn") h.usn = std::move(value);
    else if (name == "st") h.st = std::move(value);
    else if (name == "location") h.location = std::move(value);
  }
  if (h.usn.empty() && h.st.empty()) return std::nullopt;
  return h;
}

std::optional<std::string> ssdp_name(std::string_view server) {
  return first_match(kNameRows, core::to_lower_ascii(server));
}

std::optional<std::string> ssdp_vendor(std::string_view server, std::string_view st) {
  std::string text = std::string(server) + " " + std::string(st);
  return first_match(kVendorRows, core::to_lower_ascii(text));
}

}  // namespace tarvo::ssdp
