// Asio is this unit's first include, as in most of the service's sources.
#include <boost/asio/detail/thread.hpp>

#include <string>
#include <typeinfo>

namespace tarvo_test {

std::string asio_thread_kind_when_asio_comes_first() { return typeid(boost::asio::detail::thread).name(); }

}  // namespace tarvo_test
