#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

#include "core/text.hpp"

namespace tarvo::diagnostics {

namespace {
bool is_address(std::string_view s) { return is_ipv4(s) || is_ipv6(s); }

// The address an "Address:" or "Addresses:" line carries, if it carries one.
std::optional<std::string_view> labelled_address(std::string_view line) {
  for (std::string_view label : {std::string_view("Address:"), std::string_view("Addresses:")}) {
    if (line.starts_with(label)) {
      std::string_view v = core::trim(line.substr(label.size()));
      if (is_address(v)) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}
}  // namespace

std::vector<std::string> parse_nslookup_output(std::string_view output, std::string_view record_type) {
  std::vector<std::string> taken;
  const bool address_type = record_type == "A" || record_type == "AAAA";
  // Both nslookup flavours print the server first ("Server:", "Address:") and
  // the answer after a "Name:" line; only the answer's addresses are results.
  bool in_answer = false;
  for (std::string_view raw : split_lines(output)) {
    std::string_view line = core::trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (!address_type) {
      taken.emplace_back(line);
      continue;
    }
    if (is_address(line)) {
      taken.emplace_back(line);
    } else if (line.starts_with("Name:")) {
      in_answer = true;
    } else if (in_answer) {
      if (auto a = labelled_address(line)) taken.emplace_back(*a);
    }
  }
  return taken;
}

}  // namespace tarvo::diagnostics
