// The Windows runner with cmd.exe (present on Windows and in Wine) and with our
// own child program built beside the tests (support/windows/child.cpp): exit
// codes, both streams, arguments as the child reads them, start failures, the
// output cap, and the child's whole tree ended by the stop and the time limit.
// No network.
#include <gtest/gtest.h>

#include <windows.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "run_coroutine.hpp"

using namespace tarvo::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::string utf8_path(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// tarvo_test_child.exe, beside this test program.
std::string child_program() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return utf8_path(fs::path(std::wstring(self, n)).parent_path() / "tarvo_test_child.exe");
}

ProcessResult run_child(std::vector<std::string> args, ProcessStop stop = {}, ProcessLimits limits = {}) {
  return tarvo_test::run(run_process(child_program(), std::move(args), std::move(stop), limits));
}

// True once the process has ended (or is no longer there to open).
bool process_ended(DWORD pid, DWORD wait_ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = WaitForSingleObject(h, wait_ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

}  // namespace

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

TEST(WindowsProcess, ArgumentsReachTheChildAsTheyWere) {
  // No shell and one value each: the child's C runtime splits them back.
  const std::vector<std::string> values = {"plain",     "a b",           "",         "say \"hi\"",  "trail\\",
                                           "sp ace\\", "back\\\\\"q", "\"",       "\\\\server\\x", "%PATH%",
                                           "a&b|c",     "tab\there",     "caf\xc3\xa9"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), values.begin(), values.end());
  auto r = run_child(args);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  std::string expected;
  for (const auto& v : values) expected += "[" + v + "]";
  EXPECT_EQ(r->stdout_text, expected);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(WindowsProcess, StdinIsEmptyOutputIsCappedAndDecodedLossily) {
  auto in = run_child({"stdin"});  // would hang if standard input were left open
  ASSERT_TRUE(in.has_value()) << in.error().message;
  EXPECT_EQ(in->stdout_text, "0");

  // The child is drained past the cap to its end: stderr still arrives.
  auto capped = run_child({"spew", "100000"}, {}, ProcessLimits{std::nullopt, 1000, {}});
  ASSERT_TRUE(capped.has_value()) << capped.error().message;
  EXPECT_EQ(capped->stdout_text, std::string(1000, 'x'));
  EXPECT_EQ(capped->stderr_text, "done");
  EXPECT_EQ(capped->exit_code, 0);

  auto bytes = run_child({"bytes"});
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(bytes->stdout_text, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(WindowsProcess, StopAndTimeLimitEndTheWholeTree) {
  // The child starts a grandchild of its own and then waits; whichever way the
  // run ends, the job object ends both.
  for (bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "time limit");
    fs::path pid_file = fs::temp_directory_path() /
                        ("tarvo-tree-" + std::to_string(GetCurrentProcessId()) + (by_stop ? "-stop" : "-limit"));
    fs::remove(pid_file);
    ProcessStop stop;
    ProcessLimits limits;
    if (by_stop) {
      stop = [pid_file]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (!fs::exists(pid_file)) {
          t.expires_after(10ms);
          co_await t.async_wait(asio::use_awaitable);
        }
      };
    } else {
      limits.time_limit = 5s;
    }
    auto start = std::chrono::steady_clock::now();
    auto r = run_child({"tree", utf8_path(pid_file)}, stop, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, by_stop ? ProcessFailure::stopped : ProcessFailure::timed_out);
    DWORD grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    fs::remove(pid_file);
    ASSERT_NE(grandchild, 0u) << "the child did not start its own child in time";
    EXPECT_TRUE(process_ended(grandchild, 5000));
  }
}
