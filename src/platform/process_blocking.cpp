// The blocking form of the runner, the same on every platform: the run on a
// private event loop of the calling thread.
#include <boost/asio.hpp>

#include <exception>
#include <optional>

#include "platform/process.hpp"

namespace tarvo::platform {

namespace asio = boost::asio;

ProcessResult run_process_blocking(std::string program, std::vector<std::string> args,
                                   std::chrono::milliseconds time_limit, std::size_t output_cap) {
  asio::io_context ctx;
  std::optional<ProcessResult> result;
  std::exception_ptr error;
  auto run = run_process(std::move(program), std::move(args), {}, ProcessLimits{time_limit, output_cap, {}});
  asio::co_spawn(ctx, std::move(run), [&](std::exception_ptr e, ProcessResult r) {
    error = e;
    if (!e) result.emplace(std::move(r));
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace tarvo::platform
