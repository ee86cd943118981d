#include "ssdp/device.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace tarvo::ssdp {
namespace {

using model::DeviceType;

struct UrnRow {
  std::string_view urn;
  DeviceType type;
};
constexpr std::array<UrnRow, 15> kUrnTable = {{
    {"urn:schemas-upnp-org:device:InternetGatewayDevice", DeviceType::router},
    {"urn:schemas-upnp-org:device:WANDevice", DeviceType::router},
    {"urn:schemas-upnp-org:device:WANConnectionDevice", DeviceType::router},
    {"urn:schemas-upnp-org:device:MediaRenderer", DeviceType::tv},
    {"urn:schemas-upnp-org:device:MediaServer", DeviceType::computer},
    {"urn:schemas-upnp-org:device:Basic", DeviceType::unknown},
    {"urn:dial-multiscreen-org:service:dial", DeviceType::tv},
    {"roku:ecp", DeviceType::tv},
    {"urn:schemas-sony-com:service", DeviceType::tv},
    {"urn:samsung.com:device", DeviceType::tv},
    {"urn:lge-com:service", DeviceType::tv},
    {"urn:schemas-upnp-org:device:Printer", DeviceType::printer},
    {"urn:schemas-upnp-org:device:Scanner", DeviceType::printer},
    {"urn:Belkin:device", DeviceType::iot},
    {"urn:schemas-wemo-com", DeviceType::iot},
}};

struct SsdpKeywordRow {
  std::array<std::string_view, 5> words;
  DeviceType type;
};
constexpr std::array<SsdpKeywordRow, 6> kKeywordRows = {{
    {{"roku", "samsung", "lg", "sony", "mediarenderer"}, DeviceType::tv},
    {{"router", "gateway"}, DeviceType::router},
    {{"wandevice"}, DeviceType::router},
    {{"plex", "mediaserver"}, DeviceType::computer},
    {{"wemo", "belkin"}, DeviceType::iot},
    {{"smart"}, DeviceType::iot},
}};

}  // namespace

SsdpDevice make_device(const boost::asio::ip::address_v4& source, AnswerHeaders h) {
  SsdpDevice d;
  d.ip = source;
  d.name = ssdp_name(h.server);
  d.vendor = ssdp_vendor(h.server, h.st);
  d.server = std::move(h.server);
  d.usn = std::move(h.usn);
  d.st = std::move(h.st);
  d.location = std::move(h.location);
  return d;
}

bool add_answer(std::vector<SsdpDevice>& devices, SsdpDevice answer) {
  bool seen = std::any_of(devices.begin(), devices.end(), [&](const SsdpDevice& d) { return d.usn == answer.usn; });
  if (seen) return false;
  devices.push_back(std::move(answer));
  return true;
}

DeviceType ssdp_device_type(std::string_view st, std::string_view server) {
  std::string lst = core::to_lower_ascii(st);
  for (const auto& row : kUrnTable)
    if (lst.find(core::to_lower_ascii(row.urn)) != std::string::npos) return row.type;
  std::string text = core::to_lower_ascii(std::string(st) + " " + std::string(server));
  for (const auto& row : kKeywordRows)
    for (auto w : row.words)
      if (!w.empty() && text.find(w) != std::string::npos) return row.type;
  return DeviceType::unknown;
}

model::Device to_device(const SsdpDevice& d, const std::optional<std::string>& mac, bool friendly) {
  auto out = model::heard_device("ssdp", d.ip.to_string(), mac);
  out.name = d.name ? d.name : d.vendor ? d.vendor : std::optional<std::string>("UPnP Device");
  out.hostname = std::nullopt;
  out.vendor = d.vendor;
  out.device_type = ssdp_device_type(d.st, d.server);
  if (friendly && d.description) {
    const auto& desc = *d.description;
    if (desc.friendly_name) out.name = desc.friendly_name;
    if (!out.vendor) out.vendor = desc.manufacturer;
    out.model = desc.model_name;
    // The name the answer's server text would give stays second to the
    // device's own; the last resort follows the maker it states.
    if (!desc.friendly_name && !d.name && !d.vendor && desc.manufacturer) out.name = desc.manufacturer;
  }
  return out;
}

}  // namespace tarvo::ssdp
