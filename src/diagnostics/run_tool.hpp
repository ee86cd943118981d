// The command runner: one tool run as a child process, its output captured.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::diagnostics {

struct ToolOutput {
  int exit_code = 0;  // -1 when the child ended by a signal
  std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced
  std::string stderr_text;
};

// Completes when the tool is no longer wanted (its client hung up); the child
// is then ended.
using StopSignal = std::function<boost::asio::awaitable<void>()>;

// What a stream may hold; more output from a child is read and dropped.
inline constexpr std::size_t kToolOutputCap = 8u << 20;

// Runs `program` (found on PATH) with `args`, nothing on its standard input,
// and waits without blocking until it has exited and both of its streams are
// read to their end. The error is the system's text for a failed start.
boost::asio::awaitable<std::expected<ToolOutput, std::string>> run_tool(std::string program,
                                                                         std::vector<std::string> args,
                                                                         StopSignal stop = {});

}  // namespace tarvo::diagnostics
