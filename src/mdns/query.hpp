// The DNS-SD service types we ask for, and the PTR query for one of them.
// Pure functions over bytes: no sockets here.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::mdns {

// In sending order.
inline constexpr std::array<std::string_view, 29> kServiceTypes = {
    "_airplay._tcp.local",       "_raop._tcp.local",        "_companion-link._tcp.local",
    "_homekit._tcp.local",       "_hap._tcp.local",         "_googlecast._tcp.local",
    "_spotify-connect._tcp.local", "_sonos._tcp.local",     "_ipp._tcp.local",
    "_ipps._tcp.local",          "_pdl-datastream._tcp.local", "_printer._tcp.local",
    "_scanner._tcp.local",       "_http._tcp.local",        "_https._tcp.local",
    "_ssh._tcp.local",           "_sftp-ssh._tcp.local",    "_smb._tcp.local",
    "_afpovertcp._tcp.local",    "_nfs._tcp.local",         "_daap._tcp.local",
    "_dacp._tcp.local",          "_touch-able._tcp.local",  "_apple-mobdev2._tcp.local",
    "_sleep-proxy._udp.local",   "_home-assistant._tcp.local", "_hue._tcp.local",
    "_mqtt._tcp.local",          "_coap._udp.local",
};

// One question, type PTR, class IN with the unicast-response bit, id and flags 0.
std::vector<std::uint8_t> build_query(std::string_view service_type);

}  // namespace tarvo::mdns
