// What both runners share once their child is started: reading both streams to
// their end and waiting for the exit, raced against the stop signal and the
// time limit, with the same result texts on every platform.
#pragma once
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "platform/process.hpp"

namespace tarvo::platform::detail {

// Reads a stream to its end (until every writer has closed it), keeping at
// most `cap` bytes.
template <class Pipe>
boost::asio::awaitable<void> drain(Pipe& pipe, std::string& out, std::size_t cap) {
  namespace asio = boost::asio;
  std::array<char, 65536> buf;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && out.size() < cap) out.append(buf.data(), std::min(n, cap - out.size()));
    if (ec) co_return;
  }
}

// Both streams to their end, then the child's exit code (`child.wait()`).
template <class Pipe, class Child>
boost::asio::awaitable<int> collect(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text,
                                    std::size_t cap, Child& child) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (drain(out, out_text, cap) && drain(err, err_text, cap));
  co_return co_await child.wait();
}

// Races `work` (a `collect` filling `out_text` and `err_text`) against `stop`
// and `time_limit`; an unset one never completes. The caller ends the child
// when this returns before the work did. The texts are made UTF-8 by `decode`
// (unset: lossy UTF-8).
boost::asio::awaitable<ProcessResult> race_child(boost::asio::awaitable<int> work, ProcessStop stop,
                                                 std::optional<std::chrono::milliseconds> time_limit,
                                                 const std::string& out_text, const std::string& err_text,
                                                 std::function<std::string(std::string_view)> decode = {});

}  // namespace tarvo::platform::detail
