// Read first by every C++ unit of the Windows build (windows-deps.cmake).
//
// Asio picks its threads, mutexes and events by what it sees when its config is
// first read: winpthreads' <pthread.h> already in (through <memory>, <chrono>,
// gtest, spdlog, SQLiteCpp) makes it the pthread ones, otherwise the Win32 ones.
// Units included in a different order then disagree on the layout of the same
// objects (the io_context's own, among them), and the linker keeps one copy of
// each inline function: a timer thread started as one kind was joined as the
// other, did not wait, and wrote into the freed io_context. Reading the config
// here, before anything else, gives every unit the Win32 kind.
#pragma once
#include <boost/asio/detail/config.hpp>
