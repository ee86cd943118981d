// Column readers for the row rules (a column of the wrong type rejects its row, text
// that is not valid UTF-8 is read lossily), the
// row reader and column list of a described record, and the one parameter binder the
// stores share.
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_names.hpp"
#include "core/text.hpp"

namespace tarvo::db::row {

// Thrown by a column reader; caught per row, never outside the store.
struct Rejected {};

// Text that is not valid UTF-8 (written by another program, or cut) is read as a
// lossy decoder reads it, each bad sequence a U+FFFD, so its row is still listed
// and the answers can write it as JSON.
inline std::string text(SQLite::Statement& q, int i) {
  SQLite::Column c = q.getColumn(i);
  if (c.getType() != SQLITE_TEXT) throw Rejected{};
  std::string s = c.getString();
  if (!core::is_valid_utf8(s)) return core::lossy_utf8(s);
  return s;
}

// Text used as it is stored or not at all (a secret altered by a lossy read is no
// secret): not valid UTF-8 rejects the row.
inline std::string exact_text(SQLite::Statement& q, int i) {
  SQLite::Column c = q.getColumn(i);
  if (c.getType() != SQLITE_TEXT) throw Rejected{};
  std::string s = c.getString();
  if (!core::is_valid_utf8(s)) throw Rejected{};
  return s;
}

inline std::optional<std::string> opt_text(SQLite::Statement& q, int i) {
  if (q.getColumn(i).isNull()) return std::nullopt;
  return text(q, i);
}

inline std::int64_t integer(SQLite::Statement& q, int i) {
  SQLite::Column c = q.getColumn(i);
  if (c.getType() != SQLITE_INTEGER) throw Rejected{};
  return c.getInt64();
}

inline bool flag(SQLite::Statement& q, int i) { return integer(q, i) != 0; }

// A REAL column; an INTEGER value is taken as a float too.
inline double real(SQLite::Statement& q, int i) {
  SQLite::Column c = q.getColumn(i);
  if (c.getType() != SQLITE_FLOAT && c.getType() != SQLITE_INTEGER) throw Rejected{};
  return c.getDouble();
}

// Binds the values to ?1, ?2 ... in order: text, NULL for an absent text, a flag as
// 0 or 1, numbers as they are. (SQLiteCpp's own variadic bind takes no optional.)
template <class... V>
void bind_all(SQLite::Statement& q, const V&... values) {
  int i = 0;
  auto one = [&](const auto& v) {
    using T = std::remove_cvref_t<decltype(v)>;
    ++i;
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (v)
        q.bind(i, *v);
      else
        q.bind(i);
    } else if constexpr (std::is_same_v<T, bool>) {
      q.bind(i, v ? 1 : 0);
    } else {
      q.bind(i, v);
    }
  };
  (one(values), ...);
}

// A described record's columns, named as its members, in declared order: "a, b, c".
template <core::described_record T>
const std::string& columns() {
  static const std::string list = [] {
    std::string out;
    boost::mp11::mp_for_each<core::described_members<T>>([&](auto D) {
      if (!out.empty()) out += ", ";
      out += D.name;
    });
    return out;
  }();
  return list;
}

// "SELECT <the record's columns> FROM <table> ": the start of every read of a record table.
template <core::described_record T>
std::string select_from(const char* table) {
  return "SELECT " + columns<T>() + " FROM " + table + " ";
}

// Reads a described record from a row selected with columns<T>(): each member from
// its column by its type, with the rules above.
template <core::described_record T>
T record(SQLite::Statement& q) {
  T out{};
  int i = 0;
  boost::mp11::mp_for_each<core::described_members<T>>([&](auto D) {
    auto& m = out.*D.pointer;
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (std::is_same_v<M, std::string>)
      m = text(q, i);
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
      m = opt_text(q, i);
    else if constexpr (std::is_same_v<M, bool>)
      m = flag(q, i);
    else if constexpr (std::is_same_v<M, std::int64_t>)
      m = integer(q, i);
    else {
      static_assert(std::is_same_v<M, double>, "no column rule for this member type");
      m = real(q, i);
    }
    ++i;
  });
  return out;
}

// Says at WARN, once per table and id for the life of the process, that a row was
// left out; the id is the row's first column as stored (lossy text or a number).
// Without an id column (id_column < 0) once per table.
void warn_rejected(SQLite::Statement& q, const char* table, int id_column);

// Every row the reader accepts, in the statement's order; a rejected row is left
// out and warned about (warn_rejected).
template <class F>
auto collect(SQLite::Statement& q, F&& read_row, const char* table, int id_column = 0)
    -> std::vector<decltype(read_row(q))> {
  std::vector<decltype(read_row(q))> out;
  while (q.executeStep()) {
    try {
      out.push_back(read_row(q));
    } catch (const Rejected&) {
      warn_rejected(q, table, id_column);
    }
  }
  return out;
}

// The first row, or nothing when there is none or it is rejected.
template <class F>
auto first(SQLite::Statement& q, F&& read_row) -> std::optional<decltype(read_row(q))> {
  if (!q.executeStep()) return std::nullopt;
  try {
    return read_row(q);
  } catch (const Rejected&) {
    return std::nullopt;
  }
}

}  // namespace tarvo::db::row
