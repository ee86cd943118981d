// Linux: posix_spawn with pipes, the child watched through a pidfd.
#include "platform/process.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "core/async.hpp"
#include "core/text.hpp"

extern char** environ;

namespace tarvo::platform {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// glibc 2.36's <sys/pidfd.h> declares these without C linkage, so call the kernel directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

std::string errno_text(int e) { return std::system_category().message(e); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// The child as long as it is not reaped: ended and reaped on every way out, so
// a dropped request leaves neither a running tool nor a zombie behind.
class Child {
 public:
  Child(asio::any_io_executor ex, pid_t pid) : ex_(std::move(ex)), pid_(pid) {
    int fd = pidfd_open(pid);
    if (fd >= 0) pidfd_.emplace(ex_, fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (reaped_) return;
    // The pidfd names this very process even if the pid were reused.
    if (!pidfd_ || pidfd_kill(pidfd_->native_handle()) != 0) ::kill(pid_, SIGKILL);
    pid_t pid = pid_;
    core::run_on_blocking_pool([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
  }

  // The exit code once the child has exited.
  asio::awaitable<int> wait() {
    asio::steady_timer poll(ex_);
    for (;;) {
      if (pidfd_) {
        auto [ec] = co_await pidfd_->async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return -1;
        if (ec) pidfd_.reset();  // fall back to polling below
      } else {
        // Kernels without pidfd: look again shortly.
        poll.expires_after(std::chrono::milliseconds(20));
        auto [ec] = co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return -1;
      }
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) co_return WEXITSTATUS(status);
        co_return -1;
      }
      if (r < 0 && errno != EINTR) {
        reaped_ = true;  // not ours to wait for any more
        co_return -1;
      }
    }
  }

 private:
  asio::any_io_executor ex_;
  pid_t pid_;
  std::optional<asio::posix::stream_descriptor> pidfd_;
  bool reaped_ = false;
};

// Reads a stream to its end, keeping at most `cap` bytes.
asio::awaitable<void> drain(asio::readable_pipe& pipe, std::string& out, std::size_t cap) {
  std::array<char, 65536> buf;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && out.size() < cap) out.append(buf.data(), std::min(n, cap - out.size()));
    if (ec) co_return;
  }
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

std::expected<Spawned, int> spawn(const std::string& program, const std::vector<std::string>& args) {
  int outp[2], errp[2];
  if (::pipe2(outp, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r(outp[0]), out_w(outp[1]);
  if (::pipe2(errp, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r(errp[0]), err_w(errp[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (int e = ::posix_spawn_file_actions_init(&fa)) return std::unexpected(e);
  int e = ::posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!e) e = ::posix_spawn_file_actions_adddup2(&fa, out_w.fd, STDOUT_FILENO);
  if (!e) e = ::posix_spawn_file_actions_adddup2(&fa, err_w.fd, STDERR_FILENO);
  // Sockets of the service that lack close-on-exec must not leak into the tool.
  if (!e) e = ::posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  pid_t pid = -1;
  if (!e) e = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  if (e) return std::unexpected(e);
  return Spawned{pid, out_r.release(), err_r.release()};
}

asio::awaitable<int> collect(asio::readable_pipe& out, asio::readable_pipe& err, std::string& out_text,
                             std::string& err_text, std::size_t cap, Child& child) {
  co_await (drain(out, out_text, cap) && drain(err, err_text, cap));
  co_return co_await child.wait();
}

asio::awaitable<void> stop_never() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<ProcessResult> run_process(std::string program, std::vector<std::string> args, ProcessStop stop,
                                           ProcessLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = spawn(program, args);
  if (!spawned) co_return std::unexpected(ProcessError{ProcessFailure::start_failed, errno_text(spawned.error())});

  Child child(ex, spawned->pid);
  asio::readable_pipe out(ex, spawned->out);
  asio::readable_pipe err(ex, spawned->err);
  std::string out_text, err_text;
  // Unset ends never complete, so one race covers every combination.
  ProcessStop stopper = stop ? std::move(stop) : ProcessStop(stop_never);
  auto limit = limits.time_limit;
  auto timer = [limit]() -> asio::awaitable<void> {
    if (limit) co_return co_await sleep_for(*limit);
    co_await stop_never();
  };
  auto work = collect(out, err, out_text, err_text, limits.output_cap, child);
  auto stopped = stopper();
  auto timed = timer();
  auto r = co_await (std::move(work) || std::move(stopped) || std::move(timed));
  // Leaving this frame ends the child (Child's destructor) when it still runs.
  if (r.index() == 1) co_return std::unexpected(ProcessError{ProcessFailure::stopped, "stopped: the client went away"});
  if (r.index() == 2)
    co_return std::unexpected(ProcessError{ProcessFailure::timed_out,
                                           "ended after " + std::to_string(limit->count()) + " ms without finishing"});
  co_return ProcessOutput{std::get<0>(r), core::lossy_utf8(out_text), core::lossy_utf8(err_text)};
}

}  // namespace tarvo::platform
