// Read first by every C++ unit of the Windows build (windows-deps.cmake; with
// TARVO_PCH through cmake/pch.hpp, the header every unit of ours reads first).
//
// Asio picks its thread class when its config is first read: winpthreads'
// <pthread.h> already in (through <memory>, <chrono>, gtest, spdlog, SQLiteCpp)
// makes it the pthread one, otherwise the Win32 one. Units included in a different
// order then disagree on it, and the linker keeps one copy of each inline
// function: the io_context's timer thread was started as one kind and joined as
// the other, the join did not wait, and the thread wrote into the freed
// io_context. Reading the config here, before anything else, gives every unit the
// Win32 thread.
#pragma once
#include <boost/asio/detail/config.hpp>
