// Every unit of a program must see the same Asio thread. Asio chooses it when its
// config is first read, and on Windows a standard or gtest header read before it
// (winpthreads' <pthread.h> comes with them) turns the Win32 thread into the
// pthread one. Units that disagree share inline code over the io_context's timer
// thread: started as one kind, it was joined as the other, the join did not wait,
// and the thread wrote into the freed io_context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/detail/thread.hpp>

#include <string>
#include <typeinfo>

namespace tarvo_test {
std::string asio_thread_kind_when_asio_comes_first();
}

TEST(AsioLayout, UnitsReadingOtherHeadersFirstSeeTheSameThread) {
  EXPECT_EQ(typeid(boost::asio::detail::thread).name(), tarvo_test::asio_thread_kind_when_asio_comes_first());
#ifdef _WIN32
  // The Win32 thread, the one a unit gets when nothing is read before Asio.
  EXPECT_THAT(typeid(boost::asio::detail::thread).name(), testing::HasSubstr("win_thread"));
#endif
}
