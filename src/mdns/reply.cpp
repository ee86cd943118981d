#include "mdns/reply.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.hpp"
#include "mdns/query.hpp"

namespace tarvo::mdns {
namespace {

constexpr size_t kHeader = 12;
constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeAaaa = 28, kTypeSrv = 33;

std::uint16_t be16(std::span<const std::uint8_t> m, size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool label_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The queried types split into labels, e.g. {"_ssh", "_tcp", "local"}.
const std::array<std::vector<std::string_view>, kServiceTypes.size()>& type_labels() {
  static const auto table = [] {
    std::array<std::vector<std::string_view>, kServiceTypes.size()> t;
    for (size_t i = 0; i < kServiceTypes.size(); ++i) {
      std::string_view s = kServiceTypes[i];
      size_t start = 0;
      while (start <= s.size()) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        t[i].push_back(s.substr(start, dot - start));
        start = dot + 1;
      }
    }
    return t;
  }();
  return table;
}

// A name concerns a type when it is the type itself or ends with it
// (an instance such as "Office._ipp._tcp.local").
bool ends_with_type(const std::vector<std::string>& name, const std::vector<std::string_view>& type) {
  if (name.size() < type.size()) return false;
  size_t skip = name.size() - type.size();
  for (size_t i = 0; i < type.size(); ++i)
    if (!label_equal(name[skip + i], type[i])) return false;
  return true;
}

void note_types(const std::vector<std::string>& name, std::vector<std::string>& found) {
  const auto& types = type_labels();
  for (size_t i = 0; i < types.size(); ++i) {
    if (!ends_with_type(name, types[i])) continue;
    std::string t(kServiceTypes[i]);
    if (std::find(found.begin(), found.end(), t) == found.end()) found.push_back(std::move(t));
  }
}

// The queried type a service instance name ("<instance>.<type>") belongs to:
// exactly one label before the type, which is not itself a "_" label (the
// "_printer._sub._ipp._tcp.local" subtype names are not instances).
std::optional<size_t> instance_type(const std::vector<std::string>& name) {
  const auto& types = type_labels();
  for (size_t i = 0; i < types.size(); ++i) {
    if (name.size() != types[i].size() + 1 || !ends_with_type(name, types[i])) continue;
    if (name[0].empty() || name[0][0] == '_') return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// The instance label as a name to show. A sleep proxy's instance names a
// proxy, not the device; AirPlay audio prefixes the name with the device's MAC
// ("A8BB50C2D3E4@Kitchen").
std::optional<std::string> instance_display(const std::vector<std::string>& name, size_t type) {
  std::string_view t = kServiceTypes[type];
  std::string_view label = name[0];
  if (t == "_sleep-proxy._udp.local") return std::nullopt;
  if (t == "_raop._tcp.local") {
    size_t at = label.find('@');
    if (at != std::string_view::npos) label = label.substr(at + 1);
  }
  auto clean = core::clean_device_text(label, kMaxFriendlyBytes);
  if (clean.empty()) return std::nullopt;
  return clean;
}

// TXT keys that state a model, most telling first: a casting device's model
// name, the Apple and HomeKit "model", a printer's make and model, its USB
// model, its PostScript product, then Apple's model identifiers.
constexpr std::array<std::string_view, 7> kModelKeys = {"md", "model", "ty", "usb_mdl", "product", "am", "rpmd"};

struct TxtFacts {
  std::optional<std::string> name;
  std::optional<std::string> model;
  size_t model_rank = kModelKeys.size();
};

// The strings of one TXT rdata: "key=value", keys without regard to case.
// False when a string runs past the rdata.
bool read_txt(std::span<const std::uint8_t> m, size_t at, size_t end, TxtFacts& out) {
  while (at < end) {
    size_t len = m[at];
    if (end - at - 1 < len) return false;
    std::string_view entry(reinterpret_cast<const char*>(m.data() + at + 1), len);
    at += 1 + len;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key = core::to_lower_ascii(entry.substr(0, eq));
    std::string_view value = entry.substr(eq + 1);
    if (key == "fn" && !out.name) {
      auto clean = core::clean_device_text(value, kMaxFriendlyBytes);
      if (!clean.empty()) out.name = std::move(clean);
      continue;
    }
    auto k = std::find(kModelKeys.begin(), kModelKeys.end(), key);
    size_t rank = static_cast<size_t>(k - kModelKeys.begin());
    if (rank >= out.model_rank) continue;
    // "(HP LaserJet 400)": PostScript products come in parentheses.
    value = core::trim(value);
    if (key == "product" && value.size() >= 2 && value.front() == '(' && value.back() == ')')
      value = value.substr(1, value.size() - 2);
    auto clean = core::clean_device_text(value, kMaxFriendlyBytes);
    if (clean.empty()) continue;
    out.model = std::move(clean);
    out.model_rank = rank;
  }
  return true;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// "host.local" -> "host": letters, digits and '-' in each label, at most 63 characters.
std::optional<std::string> local_host_name(const std::vector<std::string>& name) {
  if (name.size() < 2 || !label_equal(name.back(), "local")) return std::nullopt;
  std::string out;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    const auto& l = name[i];
    if (l.empty() || !std::all_of(l.begin(), l.end(), host_char)) return std::nullopt;
    if (!out.empty()) out += '.';
    out += l;
  }
  if (out.size() > 63) return std::nullopt;
  return out;
}

}  // namespace

std::optional<DnsName> read_name(std::span<const std::uint8_t> m, size_t offset) {
  DnsName name;
  size_t pos = offset;
  size_t segment_start = offset;  // a pointer must land strictly before this
  size_t wire = 1;                // the final zero byte
  bool jumped = false;
  int hops = 0;
  for (;;) {
    if (pos >= m.size()) return std::nullopt;
    std::uint8_t len = m[pos];
    if (len == 0) {
      if (!jumped) name.next = pos + 1;
      return name;
    }
    switch (len & 0xC0) {
      case 0xC0: {
        if (m.size() - pos < 2) return std::nullopt;
        size_t target = ((len & 0x3F) << 8) | m[pos + 1];
        if (target < kHeader || target >= segment_start) return std::nullopt;
        if (++hops > kMaxPointerHops) return std::nullopt;
        if (!jumped) name.next = pos + 2;
        jumped = true;
        pos = target;
        segment_start = target;
        continue;
      }
      case 0x00:
        break;
      default:  // 0x40 and 0x80 label types are not in use
        return std::nullopt;
    }
    wire += 1 + len;
    if (wire > kMaxNameBytes) return std::nullopt;
    if (m.size() - pos - 1 < len) return std::nullopt;
    name.labels.emplace_back(reinterpret_cast<const char*>(m.data() + pos + 1), len);
    pos += 1 + len;
  }
}

std::optional<ReplyFacts> read_reply(std::span<const std::uint8_t> m) {
  if (m.size() < kHeader) return std::nullopt;
  std::uint16_t flags = be16(m, 2);
  bool response = flags & 0x8000;
  unsigned opcode = (flags >> 11) & 0xF;
  unsigned rcode = flags & 0xF;
  if (!response || opcode != 0 || rcode != 0) return std::nullopt;
  size_t qd = be16(m, 4);
  size_t records = size_t{be16(m, 6)} + be16(m, 8) + be16(m, 10);
  // Each question takes at least 5 bytes and each record at least 11: counts
  // the message cannot hold are refused before any of them is read.
  if (qd * 5 + records * 11 > m.size() - kHeader) return std::nullopt;

  size_t pos = kHeader;
  for (size_t i = 0; i < qd; ++i) {
    auto n = read_name(m, pos);
    if (!n || m.size() - n->next < 4) return std::nullopt;
    pos = n->next + 4;
  }

  ReplyFacts facts;
  TxtFacts txt;
  auto note_instance = [&](const std::vector<std::string>& name) {
    if (facts.instance_name) return;
    if (auto type = instance_type(name)) facts.instance_name = instance_display(name, *type);
  };
  for (size_t i = 0; i < records; ++i) {
    auto owner = read_name(m, pos);
    if (!owner || m.size() - owner->next < 10) return std::nullopt;
    size_t at = owner->next;
    std::uint16_t type = be16(m, at);
    size_t rdlen = be16(m, at + 8);
    size_t rdata = at + 10;
    if (m.size() - rdata < rdlen) return std::nullopt;
    size_t rdend = rdata + rdlen;

    note_types(owner->labels, facts.service_types);
    switch (type) {
      case kTypePtr: {
        auto target = read_name(m, rdata);
        if (!target || target->next != rdend) return std::nullopt;
        note_types(target->labels, facts.service_types);
        note_instance(target->labels);
        break;
      }
      case kTypeTxt:
        // Only an instance's own TXT record speaks for the device.
        if (instance_type(owner->labels)) {
          if (!read_txt(m, rdata, rdend, txt)) return std::nullopt;
          note_instance(owner->labels);
        }
        break;
      case kTypeSrv: {
        if (rdlen < 7) return std::nullopt;
        auto target = read_name(m, rdata + 6);
        if (!target || target->next != rdend) return std::nullopt;
        if (!facts.host_name) facts.host_name = local_host_name(target->labels);
        note_instance(owner->labels);
        break;
      }
      case kTypeA:
      case kTypeAaaa:
        if (rdlen != (type == kTypeA ? 4u : 16u)) return std::nullopt;
        if (!facts.host_name) facts.host_name = local_host_name(owner->labels);
        break;
      default:
        break;
    }
    pos = rdend;
  }
  facts.txt_name = std::move(txt.name);
  facts.model = std::move(txt.model);
  return facts;
}

}  // namespace tarvo::mdns
