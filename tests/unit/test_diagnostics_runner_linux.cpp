// run_tool with real child processes (sh, cat, sleep): no network involved.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "diagnostics/run_tool.hpp"

using namespace tarvo::diagnostics;
namespace asio = boost::asio;
using ToolRun = std::expected<ToolOutput, std::string>;

namespace {

// Runs one coroutine on a single-threaded context, with a guard against hangs.
template <class T>
T run_one(asio::awaitable<T> op) {
  asio::io_context ctx;
  std::optional<T> out;
  asio::co_spawn(ctx, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(out.has_value()) << "did not finish";
  return out ? std::move(*out) : T{};
}

ToolRun sh(std::string script, StopSignal stop = {}) {
  return run_one(run_tool("sh", {"-c", std::move(script)}, std::move(stop)));
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(RunTool, CapturesBothStreamsAndExitCode) {
  auto r = sh("printf 'out\\nline'; printf 'err' >&2; exit 3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout_text, "out\nline");
  EXPECT_EQ(r->stderr_text, "err");

  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
}

TEST(RunTool, ArgumentsAreNeverJoinedForAShell) {
  auto r = run_one(run_tool("printf", {"[%s]", "a b", "$(echo x)", "; ls", ""}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "[a b][$(echo x)][; ls][]");
}

TEST(RunTool, StdinIsEmptyAndOutputIsDecodedLossily) {
  auto cat = run_one(run_tool("cat", {}));  // would hang if stdin were left open
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->stdout_text, "");
  auto r = sh("printf 'a\\377b\\342\\202'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(RunTool, StartFailureIsTheSystemsText) {
  auto r = run_one(run_tool("tarvo-no-such-tool-xyz", {"-x"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");

  auto dir = std::filesystem::temp_directory_path() / ("tarvo-runner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notexec") << "#!/bin/sh\necho hi\n";
  std::filesystem::permissions(dir / "notexec", std::filesystem::perms::owner_read);
  auto r2 = run_one(run_tool((dir / "notexec").string(), {}));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Permission denied");
  std::filesystem::remove_all(dir);
}

TEST(RunTool, OutputBeyondTheCapIsDropped) {
  // 12 MiB on stdout, then a marker on stderr: the child is drained to its end.
  auto r = sh("head -c 12582912 /dev/zero; echo done >&2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text.size(), kToolOutputCap);
  EXPECT_EQ(r->stderr_text, "done\n");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunTool, StopEndsTheChild) {
  auto pidfile = std::filesystem::temp_directory_path() / ("tarvo-runner-pid-" + std::to_string(::getpid()));
  // The stop fires once the child has written its pid.
  StopSignal stop = [pidfile]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!std::filesystem::exists(pidfile) || std::filesystem::file_size(pidfile) == 0) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  auto start = std::chrono::steady_clock::now();
  auto r = sh("echo $$ > " + pidfile.string() + "; exec sleep 30", stop);
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  pid_t pid = 0;
  std::ifstream(pidfile) >> pid;
  std::filesystem::remove(pidfile);
  ASSERT_GT(pid, 0);
  // Killed and reaped (the reaping runs on the blocking pool).
  for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_alive(pid));
}

TEST(RunTool, ManyChildrenWaitOnOneThread) {
  // The first child waits until the last has run: with one thread this only
  // finishes when waiting for a child blocks nothing.
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-runner-many-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  asio::io_context ctx;
  int done = 0;
  const int n = 8;
  for (int i = 0; i < n; ++i) {
    std::string script = i + 1 < n ? "while [ ! -e " + (dir / std::to_string(i + 1)).string() +
                                         " ]; do sleep 0.01; done; touch " + (dir / std::to_string(i)).string()
                                   : "touch " + (dir / std::to_string(i)).string();
    asio::co_spawn(ctx, run_tool("sh", {"-c", script}), [&](std::exception_ptr, ToolRun r) {
      EXPECT_TRUE(r && r->exit_code == 0);
      ++done;
    });
  }
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_EQ(done, n);
  std::filesystem::remove_all(dir);
}
