#include "core/json_record.hpp"

#include <charconv>
#include <cstdlib>
#include <deque>
#include <unordered_map>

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

namespace {

// Builds the value straight from the parser's events. Members are appended in
// their order without a search (the ordered object's own insert looks through
// every member, which makes a large body quadratic); each open object keeps a
// hash of its keys instead. A repeated member leaves its first place holding a
// discarded value, and the repeats' values are dropped.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json result;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = frames_.back();
    auto& members = static_cast<Json::object_t::Container&>(f.container->get_ref<Json::object_t&>());
    auto [at, fresh] = f.index.try_emplace(k, members.size());
    if (fresh) {
      members.emplace_back(std::move(k), nullptr);
      f.slot = &members.back().second;
    } else {
      members[at->second].second = Json(Json::value_t::discarded);
      f.dropped = Json();
      f.slot = &f.dropped;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  struct Frame {
    explicit Frame(Json* c) : container(c) {}
    Json* container;
    Json* slot = nullptr;  // where an object's next value goes
    Json dropped;          // the value of a repeated member
    std::unordered_map<std::string, std::size_t> index;
  };

  // Where the next value goes: the root, the end of an array, or the slot of the
  // member whose key came last.
  Json* target() {
    if (frames_.empty()) return &result;
    Frame& f = frames_.back();
    if (f.container->is_array()) {
      auto& items = f.container->get_ref<Json::array_t&>();
      items.emplace_back();
      return &items.back();
    }
    return f.slot;
  }

  bool put(Json&& v) {
    *target() = std::move(v);
    return true;
  }

  bool open(Json::value_t type) {
    Json* at = target();
    *at = Json(type);
    // A deque: the frames below stay where they are, and a child may live in a
    // parent's `dropped`.
    frames_.emplace_back(at);
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  std::deque<Frame> frames_;
};

}  // namespace

std::expected<Json, ParseFailure> parse_json(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const Json::exception& e) {
    return std::unexpected(ParseFailure{true, e.what()});
  }
  if (!ok) return std::unexpected(ParseFailure{true, b.error});
  return std::move(b.result);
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
