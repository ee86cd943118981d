// Whether one swept address counts as live: the rule and the attempt that feeds it.
//
// A pure rule plus an attempt written against a connector and a neighbour source,
// so tests drive both with fakes.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo::scanner {

enum class LivenessRule {
  // The attempt ended within the limit, whatever its outcome (a refusal answers too).
  answer_within_limit,
  // That, or at the end of the limit the neighbour table holds a complete entry
  // for the address: the attempt itself made the system resolve it on the link.
  answer_or_neighbour,
};

// The rule of this platform. Windows reports a refused connection only after it
// has sent the SYN again (about a second), so there a host without port 80 would
// never answer within the limit and the neighbour entry has to stand in for the
// late refusal. Elsewhere the neighbour evidence is the caller's option.
LivenessRule platform_liveness_rule(bool neighbour_evidence);

// `ended` is the attempt's outcome when it ended within the limit, nothing when
// the limit passed first; `neighbour_entry` is what the table held at the limit.
bool counts_live(LivenessRule rule, const std::optional<boost::system::error_code>& ended, bool neighbour_entry);

// One connection attempt with no limit of its own (cancellable); its error, or
// success when accepted.
using Connector = std::function<boost::asio::awaitable<boost::system::error_code>(boost::asio::ip::tcp::endpoint)>;
// Whether the neighbour table holds a complete entry for the address right now.
// Reads only; sends nothing.
using NeighbourSource = std::function<bool(const boost::asio::ip::address_v4&)>;

// Races the attempt against `limit`; asks the neighbour source only when the
// limit passed first and the rule takes its evidence.
boost::asio::awaitable<bool> attempt_is_live(LivenessRule rule, boost::asio::ip::tcp::endpoint ep,
                                             std::chrono::milliseconds limit, const Connector& connect,
                                             const NeighbourSource& neighbours);

// The real ones: a TCP socket's connect, and the system's neighbour table.
Connector tcp_connector();
NeighbourSource system_neighbours();

}  // namespace tarvo::scanner
