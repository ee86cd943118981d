// A security check's status, the check and the score as the API writes them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarvo::model {

enum class CheckStatus { pass, warning, fail, checking };

std::string_view check_status_text(CheckStatus s);
// Exact words only; anything else is nothing.
std::optional<CheckStatus> parse_check_status(std::string_view text);

struct SecurityCheck {
  std::string id;
  std::string name;
  std::string description;
  CheckStatus status = CheckStatus::checking;
  std::optional<std::string> details;
};
core::Json to_json(const SecurityCheck& c);
SecurityCheck read_json(const core::Json& j, SecurityCheck*);

struct SecurityScore {
  std::uint8_t score = 0;
  std::string grade;  // empty only in the "nothing stored" answer
  std::vector<SecurityCheck> checks;
};
core::Json to_json(const SecurityScore& s);

}  // namespace tarvo::model
