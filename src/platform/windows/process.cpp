// Windows: CreateProcessW without a shell, the child in a job object that ends
// its whole tree, both streams read through overlapped named pipes.
#include "platform/process.hpp"

#include <boost/asio.hpp>

#include <windows.h>

#include <array>
#include <atomic>
#include <optional>

#include "platform/process_race.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/parsers/command_line.hpp"

namespace tarvo::platform {

namespace asio = boost::asio;

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      if (h) CloseHandle(h);
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  ~Handle() {
    if (h) CloseHandle(h);
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

struct Pipe {
  Handle read;   // ours, overlapped, not inherited
  Handle write;  // the child's, inheritable
};

// Anonymous pipes cannot be read overlapped, so each stream is a one-instance
// named pipe whose name nobody else can guess in time (first-instance only).
std::expected<Pipe, DWORD> make_pipe() {
  static std::atomic<unsigned long> seq{0};
  std::wstring name = L"\\\\.\\pipe\\tarvo-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(seq.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  Pipe p;
  p.read = Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!p.read.h) return std::unexpected(GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  p.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!p.write.h) return std::unexpected(GetLastError());
  return p;
}

// The child's tree as long as it may run: ended on every way out, so a dropped
// request leaves no tool running.
class Child {
 public:
  Child(asio::any_io_executor ex, Handle job, HANDLE process) : job_(std::move(job)), process_(ex, process) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Also ends what the tool started and left behind.
    if (job_.h) TerminateJobObject(job_.h, 1);
  }

  asio::awaitable<int> wait() {
    auto [ec] = co_await process_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.native_handle(), &code)) co_return -1;
    co_return static_cast<int>(code);
  }

 private:
  Handle job_;
  asio::windows::object_handle process_;
};

struct Spawned {
  Handle job;
  Handle process;
  Handle out;
  Handle err;
};

std::expected<Spawned, std::string> spawn(const std::string& program, const std::vector<std::string>& args) {
  auto line = windows_command_line(program, args);
  if (!line) return std::unexpected("the program name or an argument cannot be passed on a command line");
  auto wline = windows::widen(*line);
  if (!wline) return std::unexpected("the command line is not valid UTF-8");

  auto out = make_pipe();
  if (!out) return std::unexpected(windows::error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(windows::error_text(err.error()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!in.h) return std::unexpected(windows::error_text(GetLastError()));

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) return std::unexpected(windows::error_text(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return std::unexpected(windows::error_text(GetLastError()));

  // Only the three standard handles are inherited, whatever else is inheritable.
  std::array<HANDLE, 3> inherited{in.h, out->write.h, err->write.h};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return std::unexpected(windows::error_text(GetLastError()));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 sizeof(HANDLE) * inherited.size(), nullptr, nullptr))
    return std::unexpected(windows::error_text(GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out->write.h;
  si.StartupInfo.hStdError = err->write.h;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts escapes the job. No
  // window: a service started without a console (from the desktop) would flash
  // a console window for every tool run.
  if (!CreateProcessW(nullptr, wline->data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    return std::unexpected(windows::error_text(GetLastError()));
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.h, process.h)) {
    DWORD e = GetLastError();
    TerminateProcess(process.h, 1);
    return std::unexpected(windows::error_text(e));
  }
  ResumeThread(thread.h);
  return Spawned{std::move(job), std::move(process), std::move(out->read), std::move(err->read)};
}

}  // namespace

asio::awaitable<ProcessResult> run_process(std::string program, std::vector<std::string> args, ProcessStop stop,
                                           ProcessLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = spawn(program, args);
  if (!spawned) co_return std::unexpected(ProcessError{ProcessFailure::start_failed, std::move(spawned.error())});

  Child child(ex, std::move(spawned->job), spawned->process.release());
  asio::windows::stream_handle out(ex, spawned->out.release());
  asio::windows::stream_handle err(ex, spawned->err.release());
  std::string out_text, err_text;
  auto work = detail::collect(out, err, out_text, err_text, limits.output_cap, child);
  auto raced = detail::race_child(std::move(work), std::move(stop), limits.time_limit, out_text, err_text,
                                  std::move(limits.decode));
  // Leaving this frame ends the child's tree (Child's destructor) when it still runs.
  co_return co_await std::move(raced);
}

}  // namespace tarvo::platform
