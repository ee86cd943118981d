// The Linux Wi-Fi report's argument vectors and the readers of nmcli's and iw's output.
#include "platform/linux/parsers/wifi_report.hpp"

#include <algorithm>
#include <charconv>

namespace tarvo::platform {

namespace {

std::string_view trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    pos = nl + 1;
  }
  return out;
}

// Report values are single lines: a network name may hold any byte, and a line
// break inside one must not start a label line of its own.
std::string one_line(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  return s;
}

std::string report(std::string_view ssid, std::string_view bssid, std::string_view channel,
                   std::string_view signal_percent) {
  std::string r;
  r += "SSID : " + one_line(ssid) + "\n";
  r += "BSSID : " + one_line(bssid) + "\n";
  r += "Channel : " + one_line(channel) + "\n";
  r += "Signal : " + one_line(signal_percent) + "%\n";
  return r;
}

template <class T>
bool read_int(std::string_view s, T& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<std::string> nmcli_terse_fields(std::string_view line) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out.back() += line[++i];
    } else if (c == ':') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

ToolCommand nmcli_wifi_command() {
  return {"nmcli", {"-t", "-f", "IN-USE,SSID,BSSID,CHAN,SIGNAL", "device", "wifi", "list", "--rescan", "no"}};
}

ToolCommand iw_dev_command() { return {"iw", {"dev"}}; }

ToolCommand iw_link_command(std::string_view interface) { return {"iw", {"dev", std::string(interface), "link"}}; }

std::string nmcli_wifi_report(std::string_view out) {
  std::string r;
  for (std::string_view line : lines_of(out)) {
    auto f = nmcli_terse_fields(line);
    if (f.size() < 5 || f[0] != "*") continue;
    r += report(f[1], f[2], f[3], f[4]);
  }
  return r;
}

std::vector<std::string> iw_interfaces(std::string_view out) {
  std::vector<std::string> names;
  for (std::string_view line : lines_of(out)) {
    std::string_view t = trim(line);
    if (!t.starts_with("Interface ")) continue;
    std::string_view name = trim(t.substr(10));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::string iw_link_report(std::string_view out) {
  auto lines = lines_of(out);
  if (lines.empty()) return {};
  std::string_view first = trim(lines[0]);
  if (!first.starts_with("Connected to ")) return {};
  std::string_view bssid = first.substr(13);
  bssid = bssid.substr(0, bssid.find(' '));
  std::string ssid, channel, signal;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    if (t.starts_with("SSID:")) {
      ssid = std::string(trim(t.substr(5)));
    } else if (t.starts_with("freq:")) {
      // "freq: 5180" or, in newer iw, "freq: 5180.0"
      std::string_view v = trim(t.substr(5));
      v = v.substr(0, v.find_first_of(". "));
      std::uint32_t mhz = 0;
      if (read_int(v, mhz)) channel = std::to_string(frequency_to_channel(mhz));
    } else if (t.starts_with("signal:")) {
      std::string_view v = trim(t.substr(7));
      v = v.substr(0, v.find(' '));
      std::int32_t dbm = 0;
      if (read_int(v, dbm)) signal = std::to_string(dbm_to_quality(dbm));
    }
  }
  if (ssid.empty()) return {};
  return report(ssid, bssid, channel, signal);
}

std::uint32_t dbm_to_quality(std::int32_t dbm) {
  std::int64_t above = std::int64_t{dbm} + 100;
  if (above <= 0) return 0;
  std::int64_t q = (above * 100 + 59) / 60;  // rounded up
  return static_cast<std::uint32_t>(std::min<std::int64_t>(q, 100));
}

std::uint32_t frequency_to_channel(std::uint32_t mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz <= 2472) return (mhz - 2407) / 5;
  if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;  // 6 GHz
  if (mhz >= 5000 && mhz <= 5900) return (mhz - 5000) / 5;
  return 0;
}

}  // namespace tarvo::platform
