#include "fingerprint/rules.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"

namespace tarvo::fingerprint {
namespace {

using model::DeviceType;
using T = DeviceType;

bool has_port(const std::vector<std::uint16_t>& ports, std::uint16_t p) {
  return std::find(ports.begin(), ports.end(), p) != ports.end();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// --- host name keywords: the first matching row wins
struct HostnameRule {
  std::initializer_list<std::string_view> words;
  DeviceType type;
  const char* os;  // nullptr: the rule says nothing about the system
};
const HostnameRule hostname_rules[] = {
    {{"iphone"}, T::phone, "iOS"},
    {{"ipad"}, T::tablet, "iPadOS"},
    {{"macbook", "imac", "mac-mini", "mac-studio", "mac-pro"}, T::computer, "macOS"},
    {{"apple-tv", "appletv"}, T::tv, "tvOS"},
    {{"homepod"}, T::iot, "audioOS"},
    {{"android", "galaxy", "pixel", "oneplus", "xiaomi"}, T::phone, "Android"},
    {{"desktop-", "laptop-", "-pc"}, T::computer, "Windows"},
    {{"printer", "hp-", "canon", "epson", "brother"}, T::printer, nullptr},
    {{"router", "-ap", "gateway"}, T::router, nullptr},
    {{"cam", "ring", "wyze", "nest", "arlo"}, T::camera, nullptr},
    {{"echo", "alexa", "google-home", "sonos"}, T::iot, nullptr},
};

// --- open ports: the first matching row wins
enum class Need { any, all };
struct PortRule {
  Need need;
  std::initializer_list<std::uint16_t> ports;
  DeviceType type;
  const char* model;
};
const PortRule port_rules[] = {
    {Need::any, {9100, 515, 631}, T::printer, nullptr},
    {Need::any, {554}, T::camera, nullptr},
    {Need::all, {22, 548}, T::computer, "Mac"},
    {Need::any, {3389}, T::computer, "Windows"},
    {Need::any, {1883, 8883}, T::iot, nullptr},
    {Need::any, {8008, 8009}, T::tv, "Chromecast"},
    {Need::any, {8060}, T::tv, "Roku"},
    {Need::any, {1400, 1443}, T::iot, "Sonos"},
    {Need::any, {32400}, T::computer, "Plex Server"},
    {Need::any, {8123}, T::iot, "Home Assistant"},
};

bool port_rule_matches(const PortRule& r, const std::vector<std::uint16_t>& open) {
  auto in = [&](std::uint16_t p) { return has_port(open, p); };
  return r.need == Need::any ? std::any_of(r.ports.begin(), r.ports.end(), in)
                             : std::all_of(r.ports.begin(), r.ports.end(), in);
}

// --- HTTP reply: the first matching row wins
struct Reply {
  std::string_view text;
  bool operator()(std::string_view w) const { return text.find(w) != text.npos; }
};
struct BannerRule {
  bool (*when)(const Reply& has);
  const char* vendor;
  const char* model;
  const char* os;
  DeviceType type;
};
const BannerRule banner_rules[] = {
    {[](const Reply& has) { return has("roku"); }, "Roku", nullptr, nullptr, T::tv},
    {[](const Reply& has) { return has("chromecast") || (has("google") && has("cast")); }, "Google", nullptr, nullptr, T::tv},
    {[](const Reply& has) { return has("sonos"); }, "Sonos", nullptr, nullptr, T::iot},
    {[](const Reply& has) { return has("philips") && has("hue"); }, "Philips", "Hue Bridge", nullptr, T::iot},
    {[](const Reply& has) { return has("netgear"); }, "Netgear", nullptr, nullptr, T::router},
    {[](const Reply& has) { return has("tp-link"); }, "TP-Link", nullptr, nullptr, T::router},
    {[](const Reply& has) { return has("asus") && (has("rt-") || has("router")); }, "ASUS", nullptr, nullptr, T::router},
    {[](const Reply& has) { return has("hp ") && has("print"); }, "HP", nullptr, nullptr, T::printer},
    {[](const Reply& has) { return has("canon"); }, "Canon", nullptr, nullptr, T::printer},
    {[](const Reply& has) { return has("nginx") || has("apache"); }, nullptr, nullptr, "Linux", T::computer},
    {[](const Reply& has) { return has("microsoft-iis"); }, nullptr, nullptr, "Windows", T::computer},
};

struct Working {
  Fingerprint fp;
  unsigned confidence = 0;  // summed unbounded, capped at the end
};

void oui_step(Working& w, const std::string& mac, const VendorTables& vendors) {
  auto hit = vendors.lookup(mac);
  if (!hit) return;
  w.fp.vendor = std::move(hit->vendor);
  w.confidence += 30;
  w.fp.device_type = hit->type;
}

void hostname_step(Working& w, const std::optional<std::string>& hostname) {
  if (!hostname) return;
  auto lower = core::to_lower_ascii(*hostname);
  for (const auto& r : hostname_rules) {
    if (!contains_any(lower, r.words)) continue;
    w.fp.device_type = r.type;
    w.confidence += 20;
    w.fp.name = *hostname;
    if (r.os) {
      w.fp.os = r.os;
      w.confidence += 10;
    }
    return;
  }
}

void port_step(Working& w, const std::vector<std::uint16_t>& open) {
  for (const auto& r : port_rules) {
    if (!port_rule_matches(r, open)) continue;
    if (w.fp.device_type == T::unknown) {
      w.fp.device_type = r.type;
      w.confidence += 15;
    }
    if (r.model) w.fp.model = r.model;
    return;
  }
}

void banner_step(Working& w, const std::string& banner) {
  Reply has{banner};
  for (const auto& r : banner_rules) {
    if (!r.when(has)) continue;
    w.fp.device_type = r.type;
    w.confidence += 25;
    if (r.vendor && !w.fp.vendor) w.fp.vendor = r.vendor;
    if (r.model) w.fp.model = r.model;
    if (r.os) w.fp.os = r.os;
    return;
  }
}

void netbios_step(Working& w, const std::string& name) {
  if (!w.fp.name) w.fp.name = name;
  if (w.fp.device_type == T::unknown) w.fp.device_type = T::computer;
  w.confidence += 15;
}

// An Apple prefix says little about the kind of device; names and ports say more.
void apple_step(Working& w, const std::optional<std::string>& hostname, const std::vector<std::uint16_t>& open) {
  if (w.fp.vendor != "Apple") return;
  if (hostname) {
    auto h = core::to_lower_ascii(*hostname);
    if (contains_any(h, {"macbook", "imac", "mac-"})) return void(w.fp.device_type = T::computer);
    if (contains_any(h, {"iphone"})) return void(w.fp.device_type = T::phone);
    if (contains_any(h, {"ipad"})) return void(w.fp.device_type = T::tablet);
    if (contains_any(h, {"apple-tv", "appletv"})) return void(w.fp.device_type = T::tv);
    if (contains_any(h, {"homepod"})) return void(w.fp.device_type = T::iot);
  }
  if (has_port(open, 548) || has_port(open, 22)) w.fp.device_type = T::computer;
  else if (has_port(open, 7000)) w.fp.device_type = T::tv;
  else w.fp.device_type = T::phone;
}

}  // namespace

bool wants_http_probe(const std::vector<std::uint16_t>& p) {
  return has_port(p, 80) || has_port(p, 8080) || has_port(p, 443);
}
bool wants_netbios_probe(const std::vector<std::uint16_t>& p) { return has_port(p, 139) || has_port(p, 445); }

DeviceType category_type(std::string_view c) {
  if (c == "apple" || c == "phone") return T::phone;
  if (c == "tv") return T::tv;
  if (c == "printer") return T::printer;
  if (c == "router") return T::router;
  if (c == "computer") return T::computer;
  if (c == "iot") return T::iot;
  if (c == "camera") return T::camera;
  return T::unknown;
}

Fingerprint fingerprint_from(const HostFacts& f, const VendorTables& vendors) {
  Working w;
  oui_step(w, f.mac, vendors);
  hostname_step(w, f.hostname);
  port_step(w, f.open_ports);
  if (wants_http_probe(f.open_ports) && f.http_banner) banner_step(w, *f.http_banner);
  if (wants_netbios_probe(f.open_ports) && f.netbios_name) netbios_step(w, *f.netbios_name);
  apple_step(w, f.hostname, f.open_ports);
  w.fp.confidence = static_cast<std::uint8_t>(std::min(w.confidence, 100u));
  return w.fp;
}

}  // namespace tarvo::fingerprint
