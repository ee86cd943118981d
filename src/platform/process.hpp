// The one child-process runner: every program the service starts goes through
// here, so each run gets the same guarantees on every platform: nothing on its
// standard input, both streams captured and bounded, none of the service's own
// handles inherited, and the child ended on every way out (stop, time limit,
// dropped caller), never left running.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

struct ProcessOutput {
  int exit_code = 0;        // -1 when the child ended by a signal
  std::string stdout_text;  // as ProcessLimits::decode made it (UTF-8)
  std::string stderr_text;
};

// Why a run gave no output.
enum class ProcessFailure {
  start_failed,  // the program could not be started (not found, not executable)
  stopped,       // the stop signal completed first
  timed_out,     // the time limit passed first
};

struct ProcessError {
  ProcessFailure kind = ProcessFailure::start_failed;
  std::string message;  // for logs and error bodies; the system's text for a failed start
};

// Completes when the program is no longer wanted (its client hung up); the
// child is then ended.
using ProcessStop = std::function<boost::asio::awaitable<void>()>;

// What a stream may hold by default; more output from a child is read and dropped.
inline constexpr std::size_t kProcessOutputCap = 8u << 20;

struct ProcessLimits {
  // Wall-clock limit for the whole run; the child is ended when it passes.
  std::optional<std::chrono::milliseconds> time_limit;
  std::size_t output_cap = kProcessOutputCap;  // per stream
  // How the child's bytes become UTF-8 text; unset: read as UTF-8, invalid
  // sequences replaced. (Windows console tools write in the OEM code page.)
  std::function<std::string(std::string_view)> decode;
};

using ProcessResult = std::expected<ProcessOutput, ProcessError>;

// Runs `program` (found on PATH) with `args` and waits without blocking until it
// has exited and both of its streams are read to their end, or until `stop` or
// the time limit ends it first.
boost::asio::awaitable<ProcessResult> run_process(std::string program, std::vector<std::string> args,
                                                  ProcessStop stop = {}, ProcessLimits limits = {});

// The same run for callers on the blocking pool: blocks the calling thread
// until the run is over. The time limit is required so that a stalled program
// cannot hold the thread (and whatever waits on it).
ProcessResult run_process_blocking(std::string program, std::vector<std::string> args,
                                   std::chrono::milliseconds time_limit, std::size_t output_cap = kProcessOutputCap);

}  // namespace tarvo::platform
