// Async helpers: blocking work off the worker threads, and time limits.
#pragma once
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace tarvo::core {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;

// Runs `job` on the blocking pool. The pool starts a new thread whenever no idle
// one is free, so blocking work never starves; idle threads leave after a while.
void run_on_blocking_pool(std::move_only_function<void()> job);

// Runs `job` on the store pool: two threads taking jobs strictly in arrival order,
// for heavy reads that queue on the one database lock anyway. A long read there
// leaves the worker threads free for other connections, and callers are served in
// the order they came.
void run_on_store_pool(std::move_only_function<void()> job);

using PoolSubmit = void (*)(std::move_only_function<void()>);

// Runs fn() through `submit` and resumes the caller on its own executor with the
// result. An exception thrown by fn is rethrown in the caller.
template <class F>
auto spawn_on_pool(PoolSubmit submit, F fn) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto ex = co_await asio::this_coro::executor;
  std::optional<Stored> result;
  std::exception_ptr error;
  // The initiation captures by reference only: g++ 12 may destroy a temporary of a
  // co_await expression twice, which is harmless only for a trivial closure.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) mutable {
        auto work = asio::make_work_guard(ex);
        submit([&, ex, h = std::move(handler), work = std::move(work)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              result.emplace();
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*result);
  }
}

// fn() on the blocking pool.
template <class F>
auto spawn_blocking(F fn) -> awaitable<std::invoke_result_t<F>> {
  return spawn_on_pool(&run_on_blocking_pool, std::move(fn));
}

// fn() on the store pool.
template <class F>
auto spawn_store(F fn) -> awaitable<std::invoke_result_t<F>> {
  return spawn_on_pool(&run_on_store_pool, std::move(fn));
}

// Awaits `op` for at most `limit`; nothing when the limit passed first (the
// operation is then cancelled). The caller's executor must run one handler at a
// time (a one-thread context or a strand): the branch that finishes first cancels
// the other from its own handler, and Asio's cancellation slots are not thread-safe.
template <class T, class Rep, class Period>
awaitable<std::optional<T>> with_timeout(awaitable<T> op, std::chrono::duration<Rep, Period> limit) {
  using namespace asio::experimental::awaitable_operators;
  // The executor is fetched in its own statement: g++ 12 mishandles a co_await
  // inside a constructor call.
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

// Same for operations without a value: true when `op` finished in time.
template <class Rep, class Period>
awaitable<bool> with_timeout(awaitable<void> op, std::chrono::duration<Rep, Period> limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

}  // namespace tarvo::core
