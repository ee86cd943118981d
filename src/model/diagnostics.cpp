#include "model/diagnostics.hpp"

namespace tarvo::model {

using core::Json;
using core::ObjectReader;

namespace {
Json opt_f32(const std::optional<float>& v) { return v ? Json(core::f32_json(*v)) : Json(nullptr); }
template <class T>
Json opt_num(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

PingRequest read_json(const Json& j, PingRequest*) {
  ObjectReader o(j);
  return PingRequest{o.req<std::string>("host"), o.opt<std::uint32_t>("count", 4)};
}

TracerouteRequest read_json(const Json& j, TracerouteRequest*) {
  ObjectReader o(j);
  return TracerouteRequest{o.req<std::string>("host"), o.opt<std::uint32_t>("max_hops", 30)};
}

DnsRequest read_json(const Json& j, DnsRequest*) {
  ObjectReader o(j);
  return DnsRequest{o.req<std::string>("hostname"), o.opt<std::string>("record_type", "A")};
}

PortCheckRequest read_json(const Json& j, PortCheckRequest*) {
  ObjectReader o(j);
  return PortCheckRequest{o.req<std::string>("host"), o.req<std::uint16_t>("port")};
}

Json to_json(const PingResult& r) {
  Json j = Json::object();
  j["host"] = r.host;
  j["resolved_ip"] = core::nullable(r.resolved_ip);
  j["packets_sent"] = r.packets_sent;
  j["packets_received"] = r.packets_received;
  j["packet_loss_percent"] = core::f32_json(r.packet_loss_percent);
  j["min_ms"] = opt_f32(r.min_ms);
  j["avg_ms"] = opt_f32(r.avg_ms);
  j["max_ms"] = opt_f32(r.max_ms);
  j["success"] = r.success;
  j["error"] = core::nullable(r.error);
  return j;
}

Json to_json(const TracerouteHop& h) {
  Json j = Json::object();
  j["hop_number"] = h.hop_number;
  j["ip"] = core::nullable(h.ip);
  j["hostname"] = core::nullable(h.hostname);
  j["rtt_ms"] = opt_f32(h.rtt_ms);
  j["status"] = h.status;
  return j;
}

Json to_json(const TracerouteResult& r) {
  Json j = Json::object();
  j["destination"] = r.destination;
  Json hops = Json::array();
  for (const auto& h : r.hops) hops.push_back(to_json(h));
  j["hops"] = std::move(hops);
  j["reached_destination"] = r.reached_destination;
  j["total_hops"] = r.total_hops;
  j["error"] = core::nullable(r.error);
  return j;
}

Json to_json(const DnsResult& r) {
  Json j = Json::object();
  j["hostname"] = r.hostname;
  j["resolved_ips"] = r.resolved_ips;
  j["query_time_ms"] = r.query_time_ms;
  j["dns_server"] = core::nullable(r.dns_server);
  j["record_type"] = r.record_type;
  j["success"] = r.success;
  j["error"] = core::nullable(r.error);
  return j;
}

Json to_json(const PortCheckResult& r) {
  Json j = Json::object();
  j["host"] = r.host;
  j["port"] = r.port;
  j["is_open"] = r.is_open;
  j["response_time_ms"] = opt_num(r.response_time_ms);
  j["service_banner"] = core::nullable(r.service_banner);
  j["error"] = core::nullable(r.error);
  return j;
}

Json to_json(const WifiAnalysis& w) {
  Json j = Json::object();
  j["ssid"] = w.ssid;
  j["bssid"] = w.bssid;
  j["channel"] = w.channel;
  j["frequency_mhz"] = w.frequency_mhz;
  j["signal_strength_dbm"] = w.signal_strength_dbm;
  j["signal_quality_percent"] = w.signal_quality_percent;
  j["noise_dbm"] = opt_num(w.noise_dbm);
  j["security"] = w.security;
  j["tx_rate_mbps"] = opt_num(w.tx_rate_mbps);
  j["nearby_networks"] = Json::array();
  return j;
}

}  // namespace tarvo::model
