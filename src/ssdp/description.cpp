#include "ssdp/description.hpp"

#include <pugixml.hpp>

#include <cstring>

#include "core/text.hpp"

namespace tarvo::ssdp {
namespace {

// Element names compared without their namespace prefix ("upnp:device").
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::optional<std::string> fact(const pugi::xml_node& device, std::string_view name) {
  auto n = child(device, name);
  if (!n) return std::nullopt;
  auto text = core::clean_device_text(n.child_value(), kMaxDescriptionTextBytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<DeviceDescription> read_description(std::string_view xml) {
  if (xml.size() > kMaxDescriptionBytes) return std::nullopt;
  // parse_doctype keeps a DOCTYPE as a node so it can be refused below. pugixml
  // reads no DTD and defines no entities: parse_escapes turns only &lt; &gt;
  // &amp; &apos; &quot; and &#...; into characters, anything else stays as it is.
  const unsigned flags = pugi::parse_default | pugi::parse_doctype;
  pugi::xml_document doc;
  auto ok = doc.load_buffer(xml.data(), xml.size(), flags, pugi::encoding_utf8);
  if (!ok) return std::nullopt;
  for (auto n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) return std::nullopt;
  auto root = doc.document_element();
  if (!root || local_name(root) != "root") return std::nullopt;
  auto device = child(root, "device");
  if (!device) return std::nullopt;
  DeviceDescription d;
  d.friendly_name = fact(device, "friendlyName");
  d.manufacturer = fact(device, "manufacturer");
  d.model_name = fact(device, "modelName");
  return d;
}

}  // namespace tarvo::ssdp
