// The diagnostics: each runs its own tool (or connection) and answers a result
// record in every outcome; nothing is shared between requests.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "diagnostics/records.hpp"
#include "diagnostics/run_tool.hpp"

namespace tarvo::diagnostics {

boost::asio::awaitable<PingResult> ping(PingRequest req, StopSignal stop = {});
boost::asio::awaitable<TracerouteResult> traceroute(TracerouteRequest req, StopSignal stop = {});
boost::asio::awaitable<DnsResult> dns_lookup(DnsRequest req, StopSignal stop = {});
// Nothing when no Wi-Fi network is in use or no Wi-Fi tool could start.
boost::asio::awaitable<std::optional<WifiAnalysis>> analyze_wifi(StopSignal stop = {});
boost::asio::awaitable<PortCheckResult> check_port(PortCheckRequest req);

}  // namespace tarvo::diagnostics
