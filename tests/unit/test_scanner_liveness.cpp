// The sweep's liveness rule, run with a fake connector and a fake neighbour
// table, and the gate that bounds a concurrent scan's attempts.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <vector>

#include "run_coroutine.hpp"
#include "scanner/attempt_gate.hpp"
#include "scanner/liveness.hpp"

namespace asio = boost::asio;
using boost::system::error_code;
using namespace tarvo::scanner;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kLimit{40};
// Longer than any limit here: the attempt is still pending when the limit passes.
constexpr milliseconds kNever{10000};

// Ends after `delay` with `outcome`, the way a connect does; cancelled by the race.
Connector fake_connector(error_code outcome, milliseconds delay) {
  return [outcome, delay](asio::ip::tcp::endpoint) -> asio::awaitable<error_code> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, delay);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return asio::error::operation_aborted;
    co_return outcome;
  };
}

}  // namespace

TEST(Liveness, TableForBothRules) {
  const error_code refused = asio::error::connection_refused;
  const error_code unreachable = asio::error::host_unreachable;
  struct Case {
    const char* what;
    error_code outcome;
    milliseconds delay;
    bool entry;  // what the neighbour table holds at the limit
    bool live_plain, live_neighbour;
  } cases[] = {
      {"refused fast", refused, milliseconds(0), true, true, true},
      {"refused late (the SYN sent again), entry", refused, milliseconds(400), true, false, true},
      {"refused late, no entry (reached through a router)", refused, milliseconds(400), false, false, false},
      {"timed out with an entry (drops port 80)", {}, kNever, true, false, true},
      {"timed out without an entry (nobody there)", {}, kNever, false, false, false},
      {"accepted", {}, milliseconds(0), false, true, true},
      {"unreachable within the limit", unreachable, milliseconds(0), false, true, true},
  };
  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("10.9.8.7"), 80);
  for (const auto& c : cases) {
    for (auto rule : {LivenessRule::answer_within_limit, LivenessRule::answer_or_neighbour}) {
      const bool neighbour_rule = rule == LivenessRule::answer_or_neighbour;
      SCOPED_TRACE(std::string(c.what) + (neighbour_rule ? ", neighbour rule" : ", plain rule"));
      std::vector<std::string> asked;
      NeighbourSource table = [&](const asio::ip::address_v4& a) {
        asked.push_back(a.to_string());
        return c.entry;
      };
      const bool live =
          tarvo_test::run(attempt_is_live(rule, ep, kLimit, fake_connector(c.outcome, c.delay), table));
      EXPECT_EQ(live, neighbour_rule ? c.live_neighbour : c.live_plain);
      // The table is read only when the limit ran out, and only under the rule that uses it.
      const bool limit_ran_out = c.delay > kLimit;
      EXPECT_EQ(asked, (neighbour_rule && limit_ran_out ? std::vector<std::string>{"10.9.8.7"}
                                                         : std::vector<std::string>{}));
    }
  }
}

TEST(Liveness, PlatformRule) {
#ifdef _WIN32
  EXPECT_EQ(platform_liveness_rule(false), LivenessRule::answer_or_neighbour);
  EXPECT_EQ(platform_liveness_rule(true), LivenessRule::answer_or_neighbour);
#else
  EXPECT_EQ(platform_liveness_rule(false), LivenessRule::answer_within_limit);
  EXPECT_EQ(platform_liveness_rule(true), LivenessRule::answer_or_neighbour);
#endif
}

TEST(AttemptGate, BoundsInFlightAndStartsInOrderAndApart) {
  constexpr unsigned kSlots = 3;
  constexpr std::chrono::microseconds kSpacing{1500};
  constexpr int kJobs = 20;
  AttemptGate gate(kSlots, kSpacing);
  asio::io_context io;
  unsigned now_in_flight = 0, most_in_flight = 0;
  std::vector<int> started;
  std::vector<std::chrono::steady_clock::time_point> at;
  auto job = [&](int i) -> asio::awaitable<void> {
    co_await gate.acquire();
    GateSlot slot(gate);
    started.push_back(i);
    at.push_back(std::chrono::steady_clock::now());
    most_in_flight = std::max(most_in_flight, ++now_in_flight);
    // Short holds, some ending at once: a slot must be handed on either way.
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, milliseconds(i % 3 == 0 ? 0 : 10));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    --now_in_flight;
  };
  for (int i = 0; i < kJobs; ++i) asio::co_spawn(io, job(i), asio::detached);
  const auto begin = std::chrono::steady_clock::now();
  io.run();
  ASSERT_EQ(started.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(most_in_flight, kSlots);
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(started[i], i);
  // The i-th start comes no sooner than i spacings after the first could: the rate bound.
  for (int i = 0; i < kJobs; ++i) EXPECT_GE(at[i] - begin, i * kSpacing) << i;
}
