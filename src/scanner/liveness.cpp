#include "scanner/liveness.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/neighbour.hpp"

namespace tarvo::scanner {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

LivenessRule platform_liveness_rule(bool neighbour_evidence) {
#ifdef _WIN32
  (void)neighbour_evidence;
  return LivenessRule::answer_or_neighbour;
#else
  return neighbour_evidence ? LivenessRule::answer_or_neighbour : LivenessRule::answer_within_limit;
#endif
}

bool counts_live(LivenessRule rule, const std::optional<error_code>& ended, bool neighbour_entry) {
  if (ended) return true;
  return rule == LivenessRule::answer_or_neighbour && neighbour_entry;
}

asio::awaitable<bool> attempt_is_live(LivenessRule rule, tcp::endpoint ep, std::chrono::milliseconds limit,
                                      const Connector& connect, const NeighbourSource& neighbours) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  auto attempt = connect(ep);
  auto r = co_await (std::move(attempt) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  std::optional<error_code> ended;
  if (r.index() == 0) ended = std::get<0>(r);
  bool entry = false;
  if (!ended && rule == LivenessRule::answer_or_neighbour) entry = neighbours(ep.address().to_v4());
  co_return counts_live(rule, ended, entry);
}

Connector tcp_connector() {
  return [](tcp::endpoint ep) -> asio::awaitable<error_code> {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    auto [ec] = co_await socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
}

NeighbourSource system_neighbours() {
  return [](const asio::ip::address_v4& addr) { return platform::has_neighbour_entry(addr.to_string()); };
}

}  // namespace tarvo::scanner
