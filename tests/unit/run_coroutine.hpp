// Runs a coroutine to completion in a test; an exception it throws is rethrown here.
#pragma once
#include <boost/asio.hpp>

#include <utility>

namespace tarvo_test {

// On `io`, together with whatever else the test queued there.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  auto f = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return f.get();
}

// On a private io_context.
template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  return run(io, std::move(op));
}

}  // namespace tarvo_test
