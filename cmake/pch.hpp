// The headers most of our units read and that cost the most to parse: compiled once
// per build directory and read first by every unit of ours (TARVO_PCH in
// CMakeLists.txt). Measured per unit, a heavy coroutine unit compiles in about half
// the time with it and a light one loses nothing; a larger set (json, fmt, spdlog,
// the standard headers) made light units slower, the file being read whole.
#pragma once
#include "asio_first.hpp"  // the Windows build: Asio's config before anything else
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
