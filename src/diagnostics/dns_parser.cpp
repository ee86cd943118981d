#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <span>

namespace tarvo::diagnostics {

namespace {

// Windows' nslookup keeps "Address:", "Addresses:" and "Aliases:" English in
// every language, and the reason of its failure line; the server's and the
// answer's labels are the display language's. These are the labels seen on
// real output. Russian Windows writes those two labels in the ANSI code page
// (1251) inside output that is otherwise in the OEM one (866), so read in 866
// they arrive as "╤хЁтхЁ" and "╚ь", the way its own console shows them.
constexpr std::string_view kServerLabels[] = {
    "Server",                   // English, German
    "Default Server",           // English, interactive
    "Serveur",                  // French
    "Serveur par défaut",       // French, interactive
    "Servidor",                 // Spanish, Portuguese
    "Servidor predeterminado",  // Spanish, interactive
    "サーバー",                 // Japanese
    "既定のサーバー",           // Japanese, interactive
    "服务器",                   // Chinese
    "Сервер",                   // Russian
    "╤хЁтхЁ",                   // Russian as Windows writes it (1251 bytes read in 866)
    "Serveur par dÚfaut",       // French, interactive, as Windows writes it (1252 read in 850)
};
constexpr std::string_view kNameLabels[] = {
    "Name",    // English, German
    "Nom",     // French
    "Nombre",  // Spanish
    "Nome",    // Portuguese, Italian
    "名前",    // Japanese
    "名称",    // Chinese
    "Имя",     // Russian
    "╚ь",      // Russian as Windows writes it (1251 bytes read in 866; its "я" reads as a no-break space)
};

// A label line's label, "" for a line without one. The colon may have a space
// before it (French "Nom :"); nslookup's interactive prompt ("> ") may stand
// in front of it.
std::string_view label_of(std::string_view line) {
  if (line.starts_with("> ")) line.remove_prefix(2);
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view label = line.substr(0, colon);
  constexpr std::string_view nbsp = "\u00a0";
  while (!label.empty()) {
    if (label.back() == ' ') label.remove_suffix(1);
    else if (label.ends_with(nbsp)) label.remove_suffix(nbsp.size());
    else break;
  }
  return label;
}

// The value after a label line's first colon.
std::string_view value_of(std::string_view line) {
  size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : core::trim(line.substr(colon + 1));
}

}  // namespace

NslookupReading read_nslookup(std::string_view output) {
  NslookupReading r;
  // Windows' order, the same in every language: the server's label line and its
  // "Address:", then the answer's name and its "Address:"/"Addresses:" (more
  // addresses on indented lines). An address line after the server's address
  // belongs to the answer even when the name's label is not in the table.
  enum class Part { start, server, server_address, answer } part = Part::start;
  for (std::string_view raw : split_lines(output)) {
    std::string_view line = core::trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.starts_with("*** ")) {
      // "*** SERVER <localized verb> NAME: <reason>": the reason is English.
      size_t colon = line.rfind(": ");
      if (colon != std::string_view::npos) r.failure = std::string(core::trim(line.substr(colon + 2)));
      continue;
    }
    if (is_address(line)) {
      // An indented continuation of "Addresses:", or bind's bare answer lines.
      r.addresses.emplace_back(line);
      continue;
    }
    std::string_view label = label_of(line);
    if (label.empty()) continue;
    if (one_of(label, kServerLabels)) {
      part = Part::server;
      r.server = std::string(value_of(line));
    } else if (one_of(label, kNameLabels)) {
      part = Part::answer;
      r.name = std::string(value_of(line));
    } else if (label == "Address" || label == "Addresses") {
      std::string_view v = value_of(line);
      if (part == Part::start || part == Part::server) {
        // The first address line is the server's, its label read or not.
        part = Part::server_address;
        if (is_address(v)) r.server_address = std::string(v);
      } else {
        part = Part::answer;
        if (is_address(v)) r.addresses.emplace_back(v);
      }
    }
  }
  return r;
}

std::vector<std::string> parse_nslookup_output(std::string_view output, std::string_view record_type) {
  if (record_type == "A" || record_type == "AAAA") return read_nslookup(output).addresses;
  std::vector<std::string> taken;
  for (std::string_view raw : split_lines(output)) {
    std::string_view line = core::trim(raw);
    if (!line.empty() && line.front() != ';') taken.emplace_back(line);
  }
  return taken;
}

}  // namespace tarvo::diagnostics
