// The one warning about rows a store cannot read.
#include "db/row_read.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "core/log.hpp"

namespace tarvo::db::row {

void warn_rejected(SQLite::Statement& q, const char* table, int id_column) {
  std::string id;
  if (id_column >= 0) {
    SQLite::Column c = q.getColumn(id_column);
    if (c.getType() == SQLITE_INTEGER)
      id = std::to_string(c.getInt64());
    else if (!c.isNull())
      id = core::lossy_utf8(c.getString());
  }
  static std::mutex m;
  static std::set<std::pair<std::string, std::string>> told;
  {
    std::lock_guard lock(m);
    if (!told.emplace(table, id).second) return;
  }
  if (id_column >= 0)
    log::warn("db", "A row of {} cannot be read and is left out (id '{}')", table, id);
  else
    log::warn("db", "A row of {} cannot be read and is left out", table);
}

}  // namespace tarvo::db::row
