#include "core/json_record.hpp"

#include <charconv>
#include <cstdlib>
#include <set>

namespace tarvo::core {
namespace detail {

std::string type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + j.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void fail(std::string msg) { throw ShapeError{std::move(msg)}; }

}  // namespace detail

std::expected<Json, ParseFailure> parse_json(std::string_view text) {
  // Per open object: the keys seen and those seen more than once. A repeated member
  // is kept as a discarded value, which the readers refuse only for declared fields.
  struct Keys {
    std::set<std::string> seen;
    std::vector<std::string> repeated;
  };
  std::vector<Keys> open;
  auto cb = [&open](int, Json::parse_event_t ev, Json& parsed) -> bool {
    switch (ev) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::key: {
        if (open.empty()) break;
        auto k = parsed.get<std::string>();
        if (!open.back().seen.insert(k).second) open.back().repeated.push_back(std::move(k));
        break;
      }
      case Json::parse_event_t::object_end:
        if (open.empty()) break;
        // Marked only once the object is complete: whenever a child value ends, the
        // parser erases the first discarded member of the object holding it.
        for (const auto& k : open.back().repeated) parsed[k] = Json(Json::value_t::discarded);
        open.pop_back();
        break;
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    return std::unexpected(ParseFailure{true, e.what()});
  }
}

std::expected<std::string, std::string> dump_json(const Json& j) {
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

double f32_json(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace tarvo::core
