// A fresh database file per test, plus a second connection that writes rows
// "from outside" (as another tool or an older version would) to exercise row rules.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/database.hpp"
#include "support/env.hpp"

namespace tarvo::test {

class DbTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::filesystem::path file;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<SQLite::Database> outside;

  void SetUp() override {
    static std::atomic<int> seq{0};
    // Memory-backed when the machine has it: these tests are about statements, not disks.
    const std::filesystem::path base =
        ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    // The pid alone is not unique: each Wine prefix numbers its processes anew, and
    // /dev/shm is the host's, so two Wine runs side by side would share folders.
    static const unsigned run = std::random_device{}();
    dir = base / ("tarvo-db-" + std::to_string(::getpid()) + "-" + std::to_string(run) + "-" + std::to_string(seq++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "t.db";
    auto opened = db::open_database(file.string());
    ASSERT_TRUE(opened) << opened.error().message;
    db = *opened;
    outside = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE, 5000);
    // Token protection keeps its key under the configuration directory.
    test::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  }

  void TearDown() override {
    outside.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  void exec(const std::string& sql) { outside->exec(sql); }

  std::int64_t count(const std::string& sql) {
    SQLite::Statement q(*outside, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  std::string text_of(const std::string& sql) {
    SQLite::Statement q(*outside, sql);
    if (!q.executeStep()) return "<no row>";
    if (q.getColumn(0).isNull()) return "<null>";
    return q.getColumn(0).getString();
  }
};

}  // namespace tarvo::test
