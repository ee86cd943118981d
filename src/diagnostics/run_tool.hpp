// The diagnostics' entry to the child-process runner: one tool run, its output
// captured, ended when its client hangs up.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace tarvo::diagnostics {

using ToolOutput = platform::ProcessOutput;

// Completes when the tool is no longer wanted (its client hung up); the child
// is then ended.
using StopSignal = platform::ProcessStop;

// What a stream may hold; more output from a child is read and dropped.
inline constexpr std::size_t kToolOutputCap = platform::kProcessOutputCap;

// How a tool's bytes become UTF-8 text; unset: read as UTF-8.
using ToolDecoder = std::function<std::string(std::string_view)>;

// Runs `program` (found on PATH) with `args`, nothing on its standard input,
// and waits without blocking until it has exited and both of its streams are
// read to their end. The error is the system's text for a failed start.
boost::asio::awaitable<std::expected<ToolOutput, std::string>> run_tool(std::string program,
                                                                         std::vector<std::string> args,
                                                                         StopSignal stop = {},
                                                                         ToolDecoder decode = {});

}  // namespace tarvo::diagnostics
