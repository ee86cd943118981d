// JSON written and read from a record's description (core/json_names.hpp).
//
// Written: members in declared order, an absent optional as null, 32-bit floats as
// their shortest round-trip decimal, an enum as its word, a list as an array, a
// described member as its own object. to_json builds the document; append_json writes
// the same compact text straight into a string (for the largest answers), byte for
// byte what dumping to_json gives.
//
// Read strictly, with ObjectReader's rules and texts: every member is required (an
// optional one may be absent or null) except those the record's rules say may be
// absent, which then keep their declared default; an enum takes exactly one of its
// words. A record's namespace declares `using core::read_json;` (and to_json,
// append_json) so that json_as and callers find them by argument-dependent lookup.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_names.hpp"
#include "core/json_record.hpp"
#include "core/json_text.hpp"

namespace tarvo::core {

template <described_record T>
Json to_json(const T& v);
template <described_record T>
bool append_json(std::string& out, const T& v);
template <described_record T>
T read_json(const Json& j, T*);

namespace detail {

template <class V>
Json value_json(const V& v) {
  if constexpr (is_optional<V>::value) {
    return v ? value_json(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<V, float>) {
    return Json(f32_json(v));
  } else if constexpr (described_enum<V>) {
    return Json(std::string(enum_word(v)));
  } else if constexpr (described_record<V>) {
    return to_json(v);
  } else if constexpr (is_vector<V>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(value_json(e));
    return a;
  } else {
    return Json(v);
  }
}

// Every text of the streamed form passes here: false where dump_json would fail.
inline bool append_text(std::string& out, std::string_view s) { return append_json_string(out, s); }

template <class V>
bool append_value(std::string& out, const V& v) {
  if constexpr (is_optional<V>::value) {
    if (!v) {
      out += "null";
      return true;
    }
    return append_value(out, *v);
  } else if constexpr (std::is_same_v<V, bool>) {
    append_json_bool(out, v);
    return true;
  } else if constexpr (std::is_integral_v<V>) {
    append_json_number(out, v);
    return true;
  } else if constexpr (std::is_floating_point_v<V>) {
    out += value_json(v).dump();  // the document's own number form
    return true;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return append_text(out, v);
  } else if constexpr (described_enum<V>) {
    return append_text(out, enum_word(v));
  } else if constexpr (described_record<V>) {
    return append_json(out, v);
  } else {
    static_assert(is_vector<V>::value, "no JSON form for this member type");
    out += '[';
    bool ok = true;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      ok &= append_value(out, v[i]);
    }
    out += ']';
    return ok;
  }
}

// `{"first":` then `,"second":` and so on: the text before each member's value.
template <described_record T>
const std::vector<std::string>& member_prefixes() {
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> out;
    for (const auto& m : json_members<T>()) {
      std::string p = out.empty() ? "{" : ",";
      append_json_string(p, m.key);
      out.push_back(p + ':');
    }
    return out;
  }();
  return prefixes;
}

template <class M>
M read_member(const ObjectReader& r, std::string_view key) {
  if constexpr (described_enum<M>) {
    const auto word = r.req<std::string>(key);
    std::optional<M> found;
    std::string expected;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<M>>([&](auto D) {
      if (!found && word == D.name) found = D.value;
      expected += expected.empty() ? "`" : ", `";
      expected += D.name;
      expected += '`';
    });
    if (!found)
      fail("unknown variant `" + word + "`, expected one of " + expected + " at `" + std::string(key) + "`");
    return *found;
  } else {
    return r.req<M>(key);
  }
}

}  // namespace detail

template <described_record T>
Json to_json(const T& v) {
  Json j = Json::object();
  const auto& names = json_members<T>();
  std::size_t i = 0;
  boost::mp11::mp_for_each<described_members<T>>(
      [&](auto D) { j[names[i++].key] = detail::value_json(v.*D.pointer); });
  return j;
}

// Appends the compact text; false when a text is not valid UTF-8, as the dump would
// fail; `out` is then left partly written.
template <described_record T>
bool append_json(std::string& out, const T& v) {
  const auto& prefixes = detail::member_prefixes<T>();
  bool ok = true;
  std::size_t i = 0;
  boost::mp11::mp_for_each<described_members<T>>([&](auto D) {
    out += prefixes[i++];
    ok &= detail::append_value(out, v.*D.pointer);
  });
  out += prefixes.empty() ? "{}" : "}";
  return ok;
}

template <described_record T>
T read_json(const Json& j, T*) {
  ObjectReader r(j);
  T out{};
  const auto& names = json_members<T>();
  std::size_t i = 0;
  boost::mp11::mp_for_each<described_members<T>>([&](auto D) {
    const MemberName& m = names[i++];
    if (m.may_be_absent && !r.has(m.key)) return;
    out.*D.pointer = detail::read_member<std::remove_cvref_t<decltype(out.*D.pointer)>>(r, m.key);
  });
  return out;
}

}  // namespace tarvo::core
