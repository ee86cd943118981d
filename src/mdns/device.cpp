#include "mdns/device.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace tarvo::mdns {
namespace {

using model::DeviceType;

struct TypeRow {
  std::array<std::string_view, 5> words;
  DeviceType type;
};
// First matching row decides; empty words never match.
constexpr std::array<TypeRow, 5> kTypeRows = {{
    {{"airplay", "raop", "googlecast"}, DeviceType::tv},
    {{"ipp", "printer", "pdl-datastream", "scanner"}, DeviceType::printer},
    {{"companion-link", "apple-mobdev"}, DeviceType::phone},
    {{"homekit", "hap", "hue", "sonos", "spotify-connect"}, DeviceType::iot},
    {{"ssh", "sftp", "smb", "afp"}, DeviceType::computer},
}};

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return !w.empty() && text.find(w) != std::string_view::npos; });
}

}  // namespace

void add_reply(std::vector<MdnsDevice>& devices, const boost::asio::ip::address_v4& source, const ReplyFacts& reply) {
  if (reply.service_types.empty()) return;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const MdnsDevice& d) { return d.ip == source; });
  if (it == devices.end()) {
    MdnsDevice d{source, reply.host_name.value_or(source.to_string()), {}, reply.instance_name, reply.txt_name,
                 reply.model};
    for (const auto& t : reply.service_types) d.services.push_back({t});
    devices.push_back(std::move(d));
    return;
  }
  if (!it->instance_name) it->instance_name = reply.instance_name;
  if (!it->txt_name) it->txt_name = reply.txt_name;
  if (!it->model) it->model = reply.model;
  for (const auto& t : reply.service_types) {
    bool listed = std::any_of(it->services.begin(), it->services.end(),
                              [&](const MdnsService& s) { return s.service_type == t; });
    if (!listed) it->services.push_back({t});
  }
}

DeviceType mdns_device_type(const MdnsDevice& d) {
  for (const auto& s : d.services) {
    auto t = core::to_lower_ascii(s.service_type);
    for (const auto& row : kTypeRows)
      if (contains_any(t, row.words)) return row.type;
  }
  return DeviceType::unknown;
}

std::optional<std::string> mdns_vendor(const MdnsDevice& d) {
  auto name = core::to_lower_ascii(d.name);
  constexpr std::array<std::string_view, 4> apple = {"iphone", "ipad", "macbook", "imac"};
  constexpr std::array<std::string_view, 2> google = {"chromecast", "google-home"};
  if (contains_any(name, apple)) return "Apple";
  if (contains_any(name, google)) return "Google";
  if (name.find("sonos") != std::string::npos) return "Sonos";
  for (const auto& s : d.services) {
    auto t = core::to_lower_ascii(s.service_type);
    constexpr std::array<std::string_view, 3> apple_services = {"airplay", "homekit", "companion-link"};
    if (contains_any(t, apple_services)) return "Apple";
    if (t.find("googlecast") != std::string::npos) return "Google";
    if (t.find("sonos") != std::string::npos) return "Sonos";
    if (t.find("hue") != std::string::npos) return "Philips";
  }
  return std::nullopt;
}

std::optional<std::string> friendly_name(const MdnsDevice& d) { return d.txt_name ? d.txt_name : d.instance_name; }

model::Device to_device(const MdnsDevice& d, const std::optional<std::string>& mac, bool friendly) {
  auto out = model::heard_device("mdns", d.ip.to_string(), mac);
  out.name = d.name;
  out.hostname = d.name;
  out.vendor = mdns_vendor(d);
  out.device_type = mdns_device_type(d);
  if (friendly) {
    if (auto n = friendly_name(d)) out.name = *n;
    out.model = d.model;
  }
  return out;
}

}  // namespace tarvo::mdns
