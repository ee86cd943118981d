// Why a database path does not serve, in words that name the path and the
// system's reason, rather than SQLite's one "unable to open database file" for
// a missing folder, an unwritable folder and a path that is a folder alike.
#pragma once
#include <sqlite3.h>

#include <string>

namespace tarvo::db {

// After the open failed with SQLite's `message`: what the file system shows
// about the path, with the reason the system gave for the failed open.
std::string describe_open_failure(const std::string& path, int open_flags, const std::string& message);

// Nothing when SQLite can write to the open database; otherwise why not. Writes
// nothing that stays: the test is a change rolled back.
std::string check_writable(sqlite3* handle, const std::string& path);

}  // namespace tarvo::db
