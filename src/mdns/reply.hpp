// Reads an mDNS reply (a DNS message) into what discovery keeps from it.
//
// Every byte comes from the network, so every read is checked against the
// message size, compression pointers must point strictly backwards (before the
// start of the piece of name that holds them, never into the header) and are
// capped in number, and a name longer than 255 bytes is refused. A message
// that breaks any rule is refused whole. Pure functions over bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::mdns {

struct ReplyFacts {
  // The responder's host name in ".local" with the suffix removed: the first
  // usable one among A/AAAA owners and SRV targets, in message order.
  std::optional<std::string> host_name;
  // The queried service types the reply's records name, with ".local", in
  // order of first mention, each once.
  std::vector<std::string> service_types;
  // The name a person gave the device, as its services announce it: the first
  // usable instance name ("Living Room" of "Living Room._airplay._tcp.local"),
  // and a name its TXT record states ("fn=", as casting devices give it, whose
  // instance names are serial-like). Cleaned to one line of text.
  std::optional<std::string> instance_name = std::nullopt;
  std::optional<std::string> txt_name = std::nullopt;
  // The model a TXT record of an instance states ("md=", "model=", "ty=", ...),
  // the most telling key of the reply.
  std::optional<std::string> model = std::nullopt;
};

// Nothing when the bytes are not a well-formed DNS response.
std::optional<ReplyFacts> read_reply(std::span<const std::uint8_t> message);

// A DNS name read from a message: its labels, uncompressed.
struct DnsName {
  std::vector<std::string> labels;
  size_t next = 0;  // offset just after the name's own bytes where it started
};
// Nothing when the name breaks a rule (bounds, pointers, label form, length).
std::optional<DnsName> read_name(std::span<const std::uint8_t> message, size_t offset);

inline constexpr size_t kMaxNameBytes = 255;
// Longest friendly name or model kept (bytes, cut at a character).
inline constexpr size_t kMaxFriendlyBytes = 96;
inline constexpr int kMaxPointerHops = 16;

}  // namespace tarvo::mdns
