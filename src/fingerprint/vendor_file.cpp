#include "fingerprint/vendor_file.hpp"
#include "core/utf8_path.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/text.hpp"

namespace tarvo::fingerprint {
namespace {

// A longer vendor text is no maker name; it is refused rather than shown cut.
constexpr std::size_t kMaxUserVendorLength = 128;
// Past this many, malformed lines are counted in one closing line.
constexpr std::size_t kMaxLoggedProblems = 20;

std::optional<std::pair<unsigned, std::uint64_t>> read_prefix(std::string_view text) {
  text = core::trim(text);
  if (text.empty() || text.front() == ':' || text.front() == '-' || text.back() == ':' || text.back() == '-')
    return std::nullopt;
  std::uint64_t v = 0;
  unsigned n = 0;
  for (char c : text) {
    if (c == ':' || c == '-') continue;
    int d = hex_digit_value(c);
    if (d < 0 || ++n > 9) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  if (n != 6 && n != 7 && n != 9) return std::nullopt;
  return std::pair{n, v};
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

void UserVendorTable::add(unsigned digits, std::uint64_t prefix, UserVendorEntry entry) {
  auto& m = digits == 9 ? nine_ : digits == 7 ? seven_ : six_;
  m.insert_or_assign(prefix, std::move(entry));
}

const UserVendorEntry* UserVendorTable::find(const MacDigits& mac) const {
  auto in = [](const auto& m, std::uint64_t key) -> const UserVendorEntry* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };
  if (mac.count >= 9)
    if (auto* e = in(nine_, mac.leading(9))) return e;
  if (mac.count >= 7)
    if (auto* e = in(seven_, mac.leading(7))) return e;
  if (mac.count >= 6) return in(six_, mac.leading(6));
  return nullptr;
}

std::size_t UserVendorTable::size() const { return nine_.size() + seven_.size() + six_.size(); }

ParsedVendorFile parse_vendor_file(std::string_view text) {
  ParsedVendorFile out;
  std::size_t number = 0;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto content = core::trim(line);
    if (content.empty() || content.front() == '#') continue;
    auto bad = [&](std::string what) { out.problems.push_back({number, std::move(what)}); };

    auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      bad("no tab between prefix and vendor");
      continue;
    }
    auto prefix = read_prefix(line.substr(0, tab));
    if (!prefix) {
      bad("the prefix is not 6, 7 or 9 hex digits");
      continue;
    }
    auto rest = line.substr(tab + 1);
    auto tab2 = rest.find('\t');
    auto vendor = core::trim(rest.substr(0, tab2));
    if (vendor.empty()) {
      bad("no vendor");
      continue;
    }
    if (vendor.size() > kMaxUserVendorLength || has_control(vendor) || !core::is_valid_utf8(vendor)) {
      bad(fmt::format("the vendor is not a name of at most {} bytes of UTF-8 text", kMaxUserVendorLength));
      continue;
    }
    UserVendorEntry entry{std::string(vendor), std::nullopt};
    if (tab2 != std::string_view::npos) {
      auto word = core::trim(rest.substr(tab2 + 1).substr(0, rest.substr(tab2 + 1).find('\t')));
      auto type = model::parse_device_type(word);
      if (type != model::DeviceType::unknown || core::to_lower_ascii(word) == "unknown") entry.type = type;
    }
    out.table.add(prefix->first, prefix->second, std::move(entry));
  }
  return out;
}

std::expected<UserVendorTable, std::string> load_vendor_file(const std::string& path) {
  const auto file = core::path_from_utf8(path);
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    return std::unexpected(fmt::format("--vendor-file: {} is a directory", path));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("--vendor-file: cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || (!text && in.peek() != std::char_traits<char>::eof())) return std::unexpected(fmt::format("--vendor-file: cannot read {}", path));
  auto parsed = parse_vendor_file(text.str());
  std::size_t logged = 0;
  for (const auto& p : parsed.problems) {
    if (logged++ == kMaxLoggedProblems) {
      log::warn("fingerprint", "{}: {} more malformed lines skipped", path, parsed.problems.size() - kMaxLoggedProblems);
      break;
    }
    log::warn("fingerprint", "{} line {}: {}; line skipped", path, p.line, p.what);
  }
  return std::move(parsed.table);
}

}  // namespace tarvo::fingerprint
