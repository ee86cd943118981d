#include "platform/process_race.hpp"

#include "core/text.hpp"

namespace tarvo::platform::detail {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> stop_never() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<ProcessResult> race_child(asio::awaitable<int> work, ProcessStop stop,
                                          std::optional<std::chrono::milliseconds> time_limit,
                                          const std::string& out_text, const std::string& err_text,
                                          std::function<std::string(std::string_view)> decode) {
  // Unset ends never complete, so one race covers every combination.
  ProcessStop stopper = stop ? std::move(stop) : ProcessStop(stop_never);
  auto timer = [time_limit]() -> asio::awaitable<void> {
    if (time_limit) co_return co_await sleep_for(*time_limit);
    co_await stop_never();
  };
  auto stopped = stopper();
  auto timed = timer();
  auto r = co_await (std::move(work) || std::move(stopped) || std::move(timed));
  if (r.index() == 1) co_return std::unexpected(ProcessError{ProcessFailure::stopped, "stopped: the client went away"});
  if (r.index() == 2)
    co_return std::unexpected(ProcessError{
        ProcessFailure::timed_out, "ended after " + std::to_string(time_limit->count()) + " ms without finishing"});
  if (!decode) decode = [](std::string_view s) { return core::lossy_utf8(s); };
  co_return ProcessOutput{std::get<0>(r), decode(out_text), decode(err_text)};
}

}  // namespace tarvo::platform::detail
