// The records' JSON form is the one core writes and reads from their descriptions;
// found by argument-dependent lookup as model::to_json, append_json and read_json.
#pragma once
#include "core/json_described.hpp"

namespace tarvo::model {

using core::append_json;
using core::read_json;
using core::to_json;

// The API's records name their members in camelCase.
inline constexpr core::JsonRules kApiNames{core::NameCase::camel};

}  // namespace tarvo::model
