// With TARVO_PCH (off by default; CMakeLists.txt says why), the headers most of our
// units read and that cost the most to parse, compiled once per build directory and
// read first by every unit of ours. A larger set (json, fmt, spdlog, the standard
// headers) made light units slower still.
#pragma once
#include "asio_first.hpp"  // the Windows build: Asio's config before anything else
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
