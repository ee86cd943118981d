// A security check's status, the check and the score as the API writes them.
#pragma once
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.hpp"

namespace tarvo::model {

BOOST_DEFINE_ENUM_CLASS(CheckStatus, pass, warning, fail, checking)

inline std::string_view check_status_text(CheckStatus s) { return core::enum_word(s); }

struct SecurityCheck {
  std::string id;
  std::string name;
  std::string description;
  CheckStatus status = CheckStatus::checking;
  std::optional<std::string> details;
};
BOOST_DESCRIBE_STRUCT(SecurityCheck, (), (id, name, description, status, details))

struct SecurityScore {
  std::uint8_t score = 0;
  std::string grade;  // empty only in the "nothing stored" answer
  std::vector<SecurityCheck> checks;
};
BOOST_DESCRIBE_STRUCT(SecurityScore, (), (score, grade, checks))

}  // namespace tarvo::model
