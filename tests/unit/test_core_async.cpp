#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async.hpp"

using namespace tarvo::core;
using namespace std::chrono_literals;

TEST(Async, SpawnBlockingReturnsOnCallersExecutorAndNeverStarves) {
  asio::io_context ioc;
  // Twenty jobs that each block until all twenty are running: only a pool that
  // grows on demand lets them finish.
  std::atomic<int> running{0};
  std::atomic<int> done{0};
  constexpr int n = 20;
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(
        ioc,
        [&]() -> awaitable<void> {
          int v = co_await spawn_blocking([&] {
            ++running;
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (running.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            return running.load();
          });
          EXPECT_EQ(v, n);
          ++done;
        },
        asio::detached);
  }
  ioc.run();
  EXPECT_EQ(done.load(), n);
}

TEST(Async, SpawnBlockingRethrowsAndHandlesVoid) {
  asio::io_context ioc;
  bool caught = false, ran = false;
  asio::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        co_await spawn_blocking([&] { ran = true; });
        try {
          co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
          caught = true;
        }
      },
      asio::detached);
  ioc.run();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(caught);
}

TEST(Async, StorePoolRunsAtMostTwoAtOnceAndFinishesEveryJob) {
  asio::io_context ioc;
  std::atomic<int> running{0}, most{0}, done{0};
  std::mutex m;
  std::vector<int> started;
  constexpr int n = 12;
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(
        ioc,
        [&, i]() -> awaitable<void> {
          int v = co_await spawn_store([&, i] {
            {
              std::lock_guard l(m);
              started.push_back(i);
            }
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms);
            --running;
            return i;
          });
          EXPECT_EQ(v, i);
          ++done;
        },
        asio::detached);
  }
  ioc.run();
  EXPECT_EQ(done.load(), n);
  EXPECT_EQ(most.load(), 2);
  // Queued jobs start in arrival order, give or take the two threads' race.
  ASSERT_EQ(started.size(), static_cast<size_t>(n));
  for (int k = 2; k < n; ++k) EXPECT_LT(started[k - 2], started[k]) << k;
}

TEST(Async, WithTimeout) {
  asio::io_context ioc;
  std::optional<int> fast, slow;
  bool void_in_time = false;
  auto sleeper = [](std::chrono::milliseconds d, int v) -> awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return v;
  };
  asio::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        fast = co_await with_timeout(sleeper(1ms, 7), 2s);
        auto t0 = std::chrono::steady_clock::now();
        slow = co_await with_timeout(sleeper(5s, 8), 50ms);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // cancelled, not waited out
        auto nothing = []() -> awaitable<void> { co_return; };
        void_in_time = co_await with_timeout(nothing(), 1s);
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(fast, 7);
  EXPECT_FALSE(slow);
  EXPECT_TRUE(void_in_time);
}
