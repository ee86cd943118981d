// The JSON names of a described record's members and of a described enum's values.
//
// A record is described once with BOOST_DESCRIBE_STRUCT (members in declared order)
// and, where its member names are not its JSON names, states its rule once beside it:
//   constexpr core::JsonRules json_rules(const Record*) { return {core::NameCase::camel}; }
// A member whose JSON name follows no rule is listed in `renames`; a member that an
// input may leave out, keeping its declared default, is listed in `may_be_absent`
// (optional members may always be absent). An enum's JSON words are its enumerators.
#pragma once
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

enum class NameCase {
  declared,  // the member's own name
  camel,     // snake_case member, camelCase JSON: is_online -> isOnline
};

struct JsonRename {
  std::string_view member;
  std::string_view json;
};

struct JsonRules {
  NameCase names = NameCase::declared;
  std::span<const JsonRename> renames = {};
  std::span<const std::string_view> may_be_absent = {};
};

template <class T>
concept described_record = boost::describe::has_describe_members<T>::value;
template <class T>
concept described_enum = boost::describe::has_describe_enumerators<T>::value;

template <class T>
using described_members = boost::describe::describe_members<T, boost::describe::mod_public>;

namespace detail {

template <class T>
concept has_json_rules = requires(const T* p) {
  { json_rules(p) } -> std::same_as<JsonRules>;
};

template <class T>
constexpr JsonRules rules_of() {
  if constexpr (has_json_rules<T>)
    return json_rules(static_cast<const T*>(nullptr));
  else
    return {};
}

template <class T>
constexpr bool is_member_name(std::string_view n) {
  bool found = false;
  boost::mp11::mp_for_each<described_members<T>>([&](auto D) { found = found || std::string_view(D.name) == n; });
  return found;
}

// A rule that names no member of its record is a typo: refused when compiled.
template <class T>
constexpr bool rules_name_members() {
  constexpr JsonRules r = rules_of<T>();
  for (const auto& e : r.renames)
    if (!is_member_name<T>(e.member)) return false;
  for (auto m : r.may_be_absent)
    if (!is_member_name<T>(m)) return false;
  return true;
}

std::string camel_name(std::string_view member);

inline std::string json_key(std::string_view member, const JsonRules& r) {
  for (const auto& e : r.renames)
    if (e.member == member) return std::string(e.json);
  return r.names == NameCase::camel ? camel_name(member) : std::string(member);
}

}  // namespace detail

// One entry per described member, in declared order, worked out once per record.
struct MemberName {
  std::string key;
  bool may_be_absent = false;
};

template <described_record T>
const std::vector<MemberName>& json_members() {
  static_assert(detail::rules_name_members<T>(), "json_rules names a member the record does not describe");
  static const std::vector<MemberName> names = [] {
    constexpr JsonRules r = detail::rules_of<T>();
    std::vector<MemberName> out;
    boost::mp11::mp_for_each<described_members<T>>([&](auto D) {
      bool absent_ok = false;
      for (auto m : r.may_be_absent) absent_ok = absent_ok || m == D.name;
      out.push_back({detail::json_key(D.name, r), absent_ok});
    });
    return out;
  }();
  return names;
}

// The JSON word of an enum value; an undescribed value (never made by this service)
// has none and gives an empty text.
template <described_enum E>
std::string_view enum_word(E v) {
  std::string_view word;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
    if (D.value == v) word = D.name;
  });
  return word;
}

}  // namespace tarvo::core
