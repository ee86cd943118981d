#include "diagnostics/run_tool.hpp"

#include <utility>

namespace tarvo::diagnostics {

boost::asio::awaitable<std::expected<ToolOutput, std::string>> run_tool(std::string program,
                                                                         std::vector<std::string> args,
                                                                         StopSignal stop, ToolDecoder decode) {
  // The diagnostics set no time limit of their own: each tool is bounded by its
  // own arguments (counts, hops, waits), and the client's hang-up stops it.
  platform::ProcessLimits limits;
  limits.decode = std::move(decode);
  auto r = co_await platform::run_process(std::move(program), std::move(args), std::move(stop), std::move(limits));
  if (!r) co_return std::unexpected(std::move(r.error().message));
  co_return std::move(*r);
}

}  // namespace tarvo::diagnostics
