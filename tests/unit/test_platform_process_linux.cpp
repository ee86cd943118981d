// The runner's time limit, its blocking form and what the child inherits, with
// real child processes (sh, sleep, ls): no network involved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "run_coroutine.hpp"

using namespace tarvo::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A scratch file named for this test process.
fs::path scratch(const char* name) {
  return fs::temp_directory_path() / (std::string("tarvo-process-") + name + "-" + std::to_string(::getpid()));
}

pid_t read_pid(const fs::path& p) {
  pid_t pid = 0;
  std::ifstream(p) >> pid;
  fs::remove(p);
  return pid;
}

// Killed and reaped (the reaping runs on the blocking pool).
void expect_gone(pid_t pid) {
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 300 && process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(pid));
}

}  // namespace

TEST(Process, TimeLimitEndsAHangingChild) {
  // Both forms: the async one with a limit and the blocking one the facts use.
  auto pidfile = scratch("hang");
  std::string script = "echo $$ > " + pidfile.string() + "; exec sleep 30";
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "async");
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = blocking ? run_process_blocking("sh", {"-c", script}, 300ms)
                               : tarvo_test::run(run_process("sh", {"-c", script}, {}, ProcessLimits{300ms, kProcessOutputCap, {}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessFailure::timed_out);
    expect_gone(read_pid(pidfile));
  }
}

TEST(Process, BlockingFormReturnsOutputWithinItsLimit) {
  auto r = run_process_blocking("sh", {"-c", "printf 'a:b'; printf e >&2; exit 4"}, 5s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->stdout_text, "a:b");
  EXPECT_EQ(r->stderr_text, "e");

  auto missing = run_process_blocking("tarvo-no-such-tool-xyz", {}, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProcessFailure::start_failed);
}

TEST(Process, OutputCapIsPerRun) {
  auto r = run_process_blocking("sh", {"-c", "head -c 100000 /dev/zero; printf 0123456789 >&2"}, 10s, 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text.size(), 1000u);
  EXPECT_EQ(r->stderr_text, "0123456789");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, ChildInheritsNoDescriptorOfTheService) {
  // A descriptor opened without close-on-exec, as a library might leave one.
  // Numbered high so it cannot be mistaken for the one ls opens itself.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int leaky = ::fcntl(opened, F_DUPFD, 60);
  ::close(opened);
  ASSERT_GE(leaky, 60);
  auto r = run_process_blocking("sh", {"-c", "ls /proc/self/fd"}, 5s);
  ::close(leaky);
  ASSERT_TRUE(r) << r.error().message;
  // The listing is sh's own: 0, 1, 2 and the directory ls reads.
  std::set<std::string> fds;
  std::istringstream in(r->stdout_text);
  for (std::string n; in >> n;) fds.insert(n);
  EXPECT_FALSE(fds.contains(std::to_string(leaky))) << r->stdout_text;
  EXPECT_TRUE(fds.contains("0") && fds.contains("1") && fds.contains("2")) << r->stdout_text;
}
