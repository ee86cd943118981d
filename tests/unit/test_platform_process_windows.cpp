// The Windows runner with cmd.exe as the child (present on Windows and in Wine):
// exit codes, both streams, start failures and the time limit. No network.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.hpp"
#include "run_coroutine.hpp"

using namespace tarvo::platform;
using namespace std::chrono_literals;

TEST(WindowsProcess, ExitCodeAndBothStreams) {
  auto r = tarvo_test::run(run_process("cmd", {"/c", "echo out& echo err 1>&2& exit 3"}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_NE(r->stdout_text.find("out"), std::string::npos);
  EXPECT_EQ(r->stdout_text.find("err"), std::string::npos);
  EXPECT_NE(r->stderr_text.find("err"), std::string::npos);
}

TEST(WindowsProcess, StartFailureAndUncarriableArguments) {
  auto missing = tarvo_test::run(run_process("tarvo-no-such-program", {}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ProcessFailure::start_failed);
  EXPECT_FALSE(missing.error().message.empty());

  auto nul = tarvo_test::run(run_process("cmd", {"/c", std::string("echo a\0b", 8)}));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, ProcessFailure::start_failed);
}

TEST(WindowsProcess, TimeLimitEndsTheChild) {
  // cmd reading from NUL ends at once, so the wait is a loop of its own.
  auto r = run_process_blocking("cmd", {"/c", "for /l %i in (0,0,1) do @rem"}, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessFailure::timed_out);
}
