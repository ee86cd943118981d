// The start-up sequence, as one asynchronous task.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace tarvo::app {

struct Args {
  std::uint16_t port = 48081;
  std::string database = "tarvo.db";
};

// Builds every component in order, binds the listener and serves. Returns only on
// a fatal start-up failure, with the description to report.
boost::asio::awaitable<std::string> run_service(Args args);

}  // namespace tarvo::app
