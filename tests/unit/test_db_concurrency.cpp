// Many threads on the one Database, and another process holding the file's write lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db_test_fixture.hpp"
#include "device_fixture.hpp"

using namespace tarvo;

namespace {
class Concurrency : public test::DbTest {};

model::Device device(const std::string& id) {
  return test::make_device(id, "10.0.0.1", "m", "2025-01-01T00:00:00+00:00");
}
}  // namespace

TEST_F(Concurrency, ParallelWritersAndReadersLoseNothing) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::string> messages(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto note = [&](const auto& r) {
        if (!r) {
          ++failures;
          messages[t] = r.error().message;
        }
      };
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "dev-" + std::to_string(t) + "-" + std::to_string(i);
        note(db->upsert_device(device(id)));
        note(db->upsert_device(device("shared")));  // every thread stores the same device too
        note(db->add_device_event(id, "joined", std::nullopt));
        note(db->create_alert("new_device", "t", id, id, "info"));
        note(db->get_all_devices());
        note(db->get_alerts(true, 5));
        note(db->get_events_since(""));
        if (i % 4 == 0) note(db->mark_all_alerts_read());
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& m : messages) EXPECT_EQ(m, "");
  EXPECT_EQ(failures.load(), 0);
  const auto n = static_cast<std::int64_t>(kThreads) * kRounds;
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), n + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_events"), n);
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts"), n);
  EXPECT_EQ(db->get_all_devices()->size(), static_cast<size_t>(n + 1));
  EXPECT_FALSE(db->get_device("shared")->is_new);
  // Stamps taken under the lock follow insertion order.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_events a JOIN device_events b ON a.id < b.id "
                  "WHERE a.timestamp > b.timestamp"),
            0);
}

TEST_F(Concurrency, AnotherConnectionsWriteLockIsWaitedOut) {
  // Another process (here: the outside connection on its own thread) holds the
  // write lock for a while; the store waits within its busy timeout instead of failing.
  outside->exec("BEGIN IMMEDIATE");
  outside->exec("INSERT INTO settings (key, value) VALUES ('other', 'x')");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    outside->exec("COMMIT");
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = db->upsert_device(device("d"));
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the write really had to wait";
  EXPECT_TRUE(db->get_device("d"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
}
