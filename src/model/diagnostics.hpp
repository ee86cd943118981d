// The diagnostics records: requests read from the API, results written to it.
// Member names are the JSON names (snake_case), written in the order declared here.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json.hpp"

namespace tarvo::model {

struct PingRequest {
  std::string host;
  std::uint32_t count = 4;
};
BOOST_DESCRIBE_STRUCT(PingRequest, (), (host, count))
inline constexpr std::string_view kPingMayBeAbsent[] = {"count"};
constexpr core::JsonRules json_rules(const PingRequest*) { return {core::NameCase::declared, {}, kPingMayBeAbsent}; }

struct PingResult {
  std::string host;
  std::optional<std::string> resolved_ip;
  std::uint32_t packets_sent = 0;
  std::uint32_t packets_received = 0;
  float packet_loss_percent = 100.0f;
  std::optional<float> min_ms;
  std::optional<float> avg_ms;
  std::optional<float> max_ms;
  bool success = false;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(PingResult, (), (host, resolved_ip, packets_sent, packets_received, packet_loss_percent, min_ms,
                                       avg_ms, max_ms, success, error))

struct TracerouteRequest {
  std::string host;
  std::uint32_t max_hops = 30;
};
BOOST_DESCRIBE_STRUCT(TracerouteRequest, (), (host, max_hops))
inline constexpr std::string_view kTracerouteMayBeAbsent[] = {"max_hops"};
constexpr core::JsonRules json_rules(const TracerouteRequest*) {
  return {core::NameCase::declared, {}, kTracerouteMayBeAbsent};
}

struct TracerouteHop {
  std::uint32_t hop_number = 0;
  std::optional<std::string> ip;
  std::optional<std::string> hostname;
  std::optional<float> rtt_ms;
  std::string status;  // "ok" or "timeout"
};
BOOST_DESCRIBE_STRUCT(TracerouteHop, (), (hop_number, ip, hostname, rtt_ms, status))

struct TracerouteResult {
  std::string destination;
  std::vector<TracerouteHop> hops;
  bool reached_destination = false;
  std::uint32_t total_hops = 0;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(TracerouteResult, (), (destination, hops, reached_destination, total_hops, error))

struct DnsRequest {
  std::string hostname;
  std::string record_type = "A";
};
BOOST_DESCRIBE_STRUCT(DnsRequest, (), (hostname, record_type))
inline constexpr std::string_view kDnsMayBeAbsent[] = {"record_type"};
constexpr core::JsonRules json_rules(const DnsRequest*) { return {core::NameCase::declared, {}, kDnsMayBeAbsent}; }

struct DnsResult {
  std::string hostname;
  std::vector<std::string> resolved_ips;
  std::uint64_t query_time_ms = 0;
  std::optional<std::string> dns_server;  // never known: the tool picks it
  std::string record_type;
  bool success = false;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(DnsResult, (), (hostname, resolved_ips, query_time_ms, dns_server, record_type, success, error))

struct PortCheckRequest {
  std::string host;
  std::uint16_t port = 0;
};
BOOST_DESCRIBE_STRUCT(PortCheckRequest, (), (host, port))

struct PortCheckResult {
  std::string host;
  std::uint16_t port = 0;
  bool is_open = false;
  std::optional<std::uint64_t> response_time_ms;
  std::optional<std::string> service_banner;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(PortCheckResult, (), (host, port, is_open, response_time_ms, service_banner, error))

struct WifiAnalysis {
  std::string ssid;
  std::string bssid;
  std::uint32_t channel = 0;
  std::uint32_t frequency_mhz = 0;
  std::int32_t signal_strength_dbm = 0;
  std::uint32_t signal_quality_percent = 0;
  // Always absent or fixed: the report names none of them.
  std::optional<std::int32_t> noise_dbm;
  std::string security = "Unknown";
  std::optional<double> tx_rate_mbps;
  std::vector<std::string> nearby_networks;  // always empty: nearby networks are not listed
};
BOOST_DESCRIBE_STRUCT(WifiAnalysis, (), (ssid, bssid, channel, frequency_mhz, signal_strength_dbm,
                                         signal_quality_percent, noise_dbm, security, tx_rate_mbps, nearby_networks))

}  // namespace tarvo::model
