// JSON records: strict readers by declared field, and writer helpers.
//
// A reader refuses a wrong type, a negative or fractional number for an unsigned
// field, a value out of range and a missing required field; unknown members are
// ignored and a default applies only when the member is absent. A declared member
// given twice is refused; a repeated member that no reader declares is ignored like
// any other unknown member.
#pragma once
#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvo::core {

using Json = nlohmann::ordered_json;

// Thrown only inside readers; read_record turns it into a value.
struct ShapeError {
  std::string message;
};

struct JsonSyntaxError {
  std::string message;
};

// Parses text; a syntax error is an error. A key given more than once in one object
// is kept as a discarded value, so that the reader of a record refuses it when the
// record declares that member (ObjectReader) and ignores it otherwise.
struct ParseFailure {
  bool syntax = true;  // false: well-formed JSON the caller cannot take
  std::string message;
};
std::expected<Json, ParseFailure> parse_json(std::string_view text);

// Compact JSON text. The service's one rule for text that is not valid UTF-8
// (an SSID's octets, a system message in a code page, a name from the network):
// each invalid sequence is written as U+FFFD, as lossy_utf8 reads it, so such a
// text never turns an answer or an upload into a failure.
std::expected<std::string, std::string> dump_json(const Json& j);

// The shortest decimal that reads back as the same 32-bit float, as a JSON number.
double f32_json(float v);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

std::string type_name(const Json& j);
[[noreturn]] void fail(std::string msg);
}  // namespace detail

// Converts one JSON value to T strictly. Records provide `T read_json(const Json&, T*)`
// found by argument-dependent lookup.
template <class T>
T json_as(const Json& j, std::string_view field) {
  using namespace detail;
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) fail("invalid type: " + type_name(j) + ", expected a boolean at `" + std::string(field) + "`");
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) fail("invalid type: " + type_name(j) + ", expected a string at `" + std::string(field) + "`");
    return j.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        fail("invalid value: integer `" + std::to_string(v) + "` out of range at `" + std::string(field) + "`");
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        fail("invalid value: integer `" + std::to_string(v) + "`, expected an unsigned integer at `" +
             std::string(field) + "`");
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          fail("invalid value: integer `" + std::to_string(v) + "` out of range at `" + std::string(field) + "`");
        return static_cast<T>(v);
      }
    }
    fail("invalid type: " + type_name(j) + ", expected an integer at `" + std::string(field) + "`");
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) fail("invalid type: " + type_name(j) + ", expected a number at `" + std::string(field) + "`");
    return static_cast<T>(j.get<double>());
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) return T{};
    return T{json_as<typename T::value_type>(j, field)};
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) fail("invalid type: " + type_name(j) + ", expected a sequence at `" + std::string(field) + "`");
    T out;
    out.reserve(j.size());
    for (const auto& e : j) out.push_back(json_as<typename T::value_type>(e, field));
    return out;
  } else {
    return read_json(j, static_cast<T*>(nullptr));
  }
}

// Reads the declared members of one JSON object.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& j) : j_(j) {
    if (!j.is_object()) detail::fail("invalid type: " + detail::type_name(j) + ", expected a map");
  }

  bool has(std::string_view k) const { return j_.contains(k); }

  // Required member; for std::optional<T> an absent member reads as nothing.
  template <class T>
  T req(std::string_view k) const {
    auto it = j_.find(k);
    if (it == j_.end()) {
      if constexpr (detail::is_optional<T>::value) return T{};
      detail::fail("missing field `" + std::string(k) + "`");
    }
    return json_as<T>(given_once(*it, k), k);
  }

  // Member with a default that applies only when it is absent.
  template <class T>
  T opt(std::string_view k, T def) const {
    auto it = j_.find(k);
    if (it == j_.end()) return def;
    return json_as<T>(given_once(*it, k), k);
  }

 private:
  // parse_json leaves a repeated member as a discarded value.
  static const Json& given_once(const Json& v, std::string_view k) {
    if (v.is_discarded()) detail::fail("duplicate field `" + std::string(k) + "`");
    return v;
  }

  const Json& j_;
};

// Runs a reader and folds its shape error into a value.
template <class T, class F>
std::expected<T, std::string> read_record(const Json& j, F&& reader) {
  try {
    return reader(j);
  } catch (const ShapeError& e) {
    return std::unexpected(e.message);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

template <class T>
std::expected<T, std::string> read_record(const Json& j) {
  return read_record<T>(j, [](const Json& v) { return json_as<T>(v, "$"); });
}

// Parses text and reads it as T; any failure is a message.
template <class T>
std::expected<T, std::string> parse_record(std::string_view text) {
  auto j = parse_json(text);
  if (!j) return std::unexpected(j.error().message);
  return read_record<T>(*j);
}

// Optional text written as null when absent.
inline Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace tarvo::core
