#include "db/open_check.hpp"
#include "core/utf8_path.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/error_text.hpp"

namespace tarvo::db {

namespace fs = std::filesystem;

namespace {

// Paths arrive as UTF-8 and are shown as typed.
using core::path_from_utf8;
using core::utf8_of;

// The folder the file is (to be) in, as the user can find it.
std::string folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  std::error_code ec;
  if (parent.empty()) parent = fs::current_path(ec);
  return utf8_of(parent);
}

// The system's reason for the last failure on this connection, if it kept one.
std::string system_reason(sqlite3* h) {
  int code = h ? sqlite3_system_errno(h) : 0;
  return code ? platform::system_error_text(code) : std::string();
}

}  // namespace

std::string describe_open_failure(const std::string& path, int open_flags, const std::string& message) {
  // SQLite's URI names are SQLite's to explain.
  if (path.starts_with("file:")) return fmt::format("cannot open the database '{}': {}", path, message);
  fs::path p = path_from_utf8(path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (fs::is_directory(st)) return fmt::format("cannot open the database '{}': it is a folder, not a file", path);
  if (!fs::exists(st)) {
    fs::path parent = p.parent_path();
    if (!parent.empty()) {
      auto pst = fs::status(parent, ec);
      if (!fs::exists(pst))
        return fmt::format("cannot create the database '{}': the folder '{}' does not exist", path, utf8_of(parent));
      if (!fs::is_directory(pst))
        return fmt::format("cannot create the database '{}': '{}' is not a folder", path, utf8_of(parent));
    }
  }
  if (!fs::exists(st)) {
    // SQLite tries read-only after a failed create, so its last reason would be
    // "no such file"; creating the file here gives the first one.
    errno = 0;
    std::ofstream probe(p, std::ios::app | std::ios::binary);
    const int err = errno;
    std::string reason = message;
    if (probe) {
      probe.close();
      fs::remove(p, ec);
    } else if (err) {
      reason = std::generic_category().message(err);
    }
    return fmt::format("cannot create the database '{}' in the folder '{}': {}", path, folder_of(p), reason);
  }
  // The same open again, for the system's reason (the failed open kept none).
  sqlite3* h = nullptr;
  sqlite3_open_v2(path.c_str(), &h, open_flags, nullptr);
  std::string reason = system_reason(h);
  sqlite3_close(h);
  if (reason.empty()) reason = message;
  return fmt::format("cannot open the database '{}': {}", path, reason);
}

std::string check_writable(sqlite3* h, const std::string& path) {
  if (sqlite3_db_readonly(h, "main") == 1)
    return fmt::format("the database '{}' is read-only to this user, and the service writes to it", path);
  // A page written and rolled back: it needs what every later write needs, the
  // file and a journal beside it, and leaves the file as it was.
  int rc = sqlite3_exec(h, "BEGIN; CREATE TABLE tarvo_write_check (x); ROLLBACK;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  std::string sqlite_text = sqlite3_errmsg(h);
  std::string reason = system_reason(h);
  int extended = sqlite3_extended_errcode(h);
  if (sqlite3_get_autocommit(h) == 0) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  const int primary = extended & 0xff;
  // Only what stops writing is told here: another process writing at the moment
  // says nothing about permissions, and a file that is no database is the
  // schema's to report.
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY && primary != SQLITE_PERM && primary != SQLITE_IOERR)
    return {};
  // SQLite reports a journal it was refused to create in the folder so, and the
  // errno it kept by then is a later call's.
  if (extended == SQLITE_READONLY_DIRECTORY) reason = std::generic_category().message(EACCES);
  if (primary == SQLITE_CANTOPEN || extended == SQLITE_READONLY_DIRECTORY)
    return fmt::format("cannot write to the database '{}': SQLite cannot create its journal file in the folder '{}'{}",
                       path, folder_of(path_from_utf8(path)), reason.empty() ? std::string() : ": " + reason);
  return fmt::format("cannot write to the database '{}': {}{}", path, sqlite_text,
                     reason.empty() ? std::string() : " (" + reason + ")");
}

}  // namespace tarvo::db
