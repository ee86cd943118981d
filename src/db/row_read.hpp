// Column readers for the row rules (a column of the wrong type rejects its row), and
// the one parameter binder the stores share.
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace tarvo::db::row {

// Thrown by a column reader; caught per row, never outside the store.
struct Rejected {};

// Text must be valid UTF-8 as well, or the record could not be written as JSON.
inline std::string text(SQLite::Statement& q, int i) {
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

// Binds text, or NULL when there is none.
inline void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  if (v)
    q.bind(i, *v);
  else
    q.bind(i);
}

// Every row the reader accepts, in the statement's order; rejected rows are left out.
template <class F>
auto collect(SQLite::Statement& q, F&& read_row) -> std::vector<decltype(read_row(q))> {
  std::vector<decltype(read_row(q))> out;
  while (q.executeStep()) {
    try {
      out.push_back(read_row(q));
    } catch (const Rejected&) {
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
