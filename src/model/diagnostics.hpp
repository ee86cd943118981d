// The diagnostics records: requests read from the API, results written to it.
// Member names are snake_case and written in the order declared here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarvo::model {

struct PingRequest {
  std::string host;
  std::uint32_t count = 4;
};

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

struct TracerouteRequest {
  std::string host;
  std::uint32_t max_hops = 30;
};

struct TracerouteHop {
  std::uint32_t hop_number = 0;
  std::optional<std::string> ip;
  std::optional<std::string> hostname;
  std::optional<float> rtt_ms;
  std::string status;  // "ok" or "timeout"
};

struct TracerouteResult {
  std::string destination;
  std::vector<TracerouteHop> hops;
  bool reached_destination = false;
  std::uint32_t total_hops = 0;
  std::optional<std::string> error;
};

struct DnsRequest {
  std::string hostname;
  std::string record_type = "A";
};

struct DnsResult {
  std::string hostname;
  std::vector<std::string> resolved_ips;
  std::uint64_t query_time_ms = 0;
  std::optional<std::string> dns_server;  // never known: the tool picks it
  std::string record_type;
  bool success = false;
  std::optional<std::string> error;
};

struct PortCheckRequest {
  std::string host;
  std::uint16_t port = 0;
};

struct PortCheckResult {
  std::string host;
  std::uint16_t port = 0;
  bool is_open = false;
  std::optional<std::uint64_t> response_time_ms;
  std::optional<std::string> service_banner;
  std::optional<std::string> error;
};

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
};

PingRequest read_json(const core::Json& j, PingRequest*);
TracerouteRequest read_json(const core::Json& j, TracerouteRequest*);
DnsRequest read_json(const core::Json& j, DnsRequest*);
PortCheckRequest read_json(const core::Json& j, PortCheckRequest*);

core::Json to_json(const PingResult& r);
core::Json to_json(const TracerouteHop& h);
core::Json to_json(const TracerouteResult& r);
core::Json to_json(const DnsResult& r);
core::Json to_json(const PortCheckResult& r);
core::Json to_json(const WifiAnalysis& w);

}  // namespace tarvo::model
