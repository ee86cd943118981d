// The diagnostics: each runs its own tool (or connection) and answers a result
// record in every outcome; nothing is shared between requests.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "model/diagnostics.hpp"
#include "diagnostics/run_tool.hpp"

namespace tarvo::diagnostics {

boost::asio::awaitable<model::PingResult> ping(model::PingRequest req, StopSignal stop = {});
boost::asio::awaitable<model::TracerouteResult> traceroute(model::TracerouteRequest req, StopSignal stop = {});
boost::asio::awaitable<model::DnsResult> dns_lookup(model::DnsRequest req, StopSignal stop = {});
// Nothing when no Wi-Fi network is in use or no Wi-Fi tool could start.
boost::asio::awaitable<std::optional<model::WifiAnalysis>> analyze_wifi(StopSignal stop = {});
boost::asio::awaitable<model::PortCheckResult> check_port(model::PortCheckRequest req);

}  // namespace tarvo::diagnostics
