// The user's own maker table (--vendor-file): lines PREFIX<TAB>Vendor[<TAB>type],
// the form other network tools ship their maker lists in.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fingerprint/vendor_registry.hpp"
#include "model/device.hpp"

namespace tarvo::fingerprint {

struct UserVendorEntry {
  std::string vendor;
  std::optional<model::DeviceType> type;  // absent: the maker decides (maker_type)
};

class UserVendorTable {
 public:
  // `digits` is 6, 7 or 9; a prefix given again replaces the earlier line.
  void add(unsigned digits, std::uint64_t prefix, UserVendorEntry entry);
  // Longest prefix first.
  const UserVendorEntry* find(const MacDigits& mac) const;
  std::size_t size() const;

 private:
  std::unordered_map<std::uint64_t, UserVendorEntry> nine_, seven_, six_;
};

struct VendorFileProblem {
  std::size_t line;  // 1-based
  std::string what;
};
struct ParsedVendorFile {
  UserVendorTable table;
  std::vector<VendorFileProblem> problems;  // malformed lines, each skipped
};

// A prefix of 6, 7 or 9 hex digits (':' and '-' allowed between them); `#`
// starts a comment line; blank lines are skipped. A third column that is not a
// device type word (a long maker name, as some lists carry) is passed over.
ParsedVendorFile parse_vendor_file(std::string_view text);

// Reads and parses the file; each malformed line is one WARN naming the file and
// the line. A file that cannot be read is the error, as text for the user.
std::expected<UserVendorTable, std::string> load_vendor_file(const std::string& path);

}  // namespace tarvo::fingerprint
