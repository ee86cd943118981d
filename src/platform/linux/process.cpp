// Linux: posix_spawn with pipes, the child watched through a pidfd.
#include "platform/process.hpp"

#include <boost/asio.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "core/async.hpp"
#include "platform/process_race.hpp"

extern char** environ;

namespace tarvo::platform {

namespace asio = boost::asio;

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
  auto work = detail::collect(out, err, out_text, err_text, limits.output_cap, child);
  auto raced = detail::race_child(std::move(work), std::move(stop), limits.time_limit, out_text, err_text,
                                  std::move(limits.decode));
  // Leaving this frame ends the child (Child's destructor) when it still runs.
  co_return co_await std::move(raced);
}

}  // namespace tarvo::platform
