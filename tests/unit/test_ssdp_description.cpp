// The UPnP description reader on real, hostile and malformed documents, and
// the rule for which LOCATION may be fetched.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include "ssdp/description.hpp"
#include "ssdp/fetch.hpp"

using namespace tarvo::ssdp;
namespace ip = boost::asio::ip;

namespace {

std::string root_with(std::string_view device_inner, std::string_view before_root = "") {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>)") + std::string(before_root) +
         R"(<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>)"
         "<device>" +
         std::string(device_inner) + "</device></root>";
}

// minidlna 1.3's description, shortened to what it says of itself.
const char* kMiniDlna = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion><device>
<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Lab Media</friendlyName>
<manufacturer>Justin Maggard</manufacturer><manufacturerURL>http://www.netgear.com/</manufacturerURL>
<modelDescription>MiniDLNA on Debian</modelDescription><modelName>Windows Media Connect compatible (MiniDLNA)</modelName>
<modelNumber>1.3.0</modelNumber><UDN>uuid:4d696e69-444c-164e-9d41-b827eb012345</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType></service></serviceList>
</device></root>)";

}  // namespace

TEST(SsdpDescription, DocumentsReadOrRefused) {
  using O = std::optional<std::string>;
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE root [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
      R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>)"
      R"(<root><device><friendlyName>&lol3;</friendlyName></device></root>)";
  struct Case {
    const char* what;
    std::string xml;
    bool read;
    O friendly, maker, model;
  } cases[] = {
      {"minidlna's real description", kMiniDlna, true, "Lab Media", "Justin Maggard",
       "Windows Media Connect compatible (MiniDLNA)"},
      {"the five entities and character references are read",
       root_with("<friendlyName>Tom &amp; Jerry&apos;s &lt;TV&gt; &quot;x&quot; &#x263A;&#65;</friendlyName>"), true,
       "Tom & Jerry's <TV> \"x\" \xe2\x98\xba" "A", O{}, O{}},
      {"an unknown entity stays text, never expanded",
       root_with("<friendlyName>&xxe;</friendlyName><modelName>M</modelName>"), true, "&xxe;", O{}, "M"},
      {"billion laughs: a DOCTYPE refuses the document", laughs, false, O{}, O{}, O{}},
      {"an external entity in a DOCTYPE: refused",
       root_with("<friendlyName>&xxe;</friendlyName>", R"(<!DOCTYPE root [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>)"),
       false, O{}, O{}, O{}},
      {"a DOCTYPE without a subset: refused", root_with("<friendlyName>x</friendlyName>", "<!DOCTYPE root>"), false, O{},
       O{}, O{}},
      {"control characters removed, white space made one, trimmed",
       root_with("<friendlyName>\n  Living\x01 Room&#x1b;[2J\t TV  \n</friendlyName>"
                 "<manufacturer>Acme&#x202e;lpmaxe</manufacturer><modelName>&#127;&#x85;X</modelName>"),
       true, "Living Room[2J TV", "Acmelpmaxe", "X"},
      {"markup inside a fact is not its text",
       root_with("<friendlyName><b>bold</b></friendlyName><modelName><![CDATA[<script>x</script>]]></modelName>"), true,
       O{}, O{}, "<script>x</script>"},
      {"an overlong name is cut to the bound at a character",
       root_with("<friendlyName>" + std::string(95, 'n') + "\xc3\xa9</friendlyName>"), true, std::string(95, 'n'),
       O{}, O{}},
      {"namespace prefixes", R"(<u:root xmlns:u="urn:schemas-upnp-org:device-1-0"><u:device><u:friendlyName>P</u:friendlyName></u:device></u:root>)",
       true, "P", O{}, O{}},
      {"the root device speaks, not an embedded one",
       root_with("<friendlyName>Gateway</friendlyName><deviceList><device><friendlyName>WAN</friendlyName>"
                 "<modelName>W</modelName></device></deviceList>"),
       true, "Gateway", O{}, O{}},
      {"empty and white-space facts are absent",
       root_with("<friendlyName>  </friendlyName><manufacturer/><modelName>\x02</modelName>"), true, O{}, O{}, O{}},
      {"not well-formed", root_with("<friendlyName>x</friendlyNam>"), false, O{}, O{}, O{}},
      {"another root element", "<html><device><friendlyName>x</friendlyName></device></html>", false, O{}, O{}, O{}},
      {"no device", R"(<root xmlns="urn:schemas-upnp-org:device-1-0"></root>)", false, O{}, O{}, O{}},
      {"empty", "", false, O{}, O{}, O{}},
      {"bytes that are not UTF-8 are replaced", root_with("<friendlyName>Caf\xe9</friendlyName>"), true,
       "Caf\xef\xbf\xbd", O{}, O{}},
  };
  for (const auto& c : cases) {
    auto d = read_description(c.xml);
    ASSERT_EQ(d.has_value(), c.read) << c.what;
    if (!d) continue;
    EXPECT_EQ(d->friendly_name, c.friendly) << c.what;
    EXPECT_EQ(d->manufacturer, c.maker) << c.what;
    EXPECT_EQ(d->model_name, c.model) << c.what;
  }
}

TEST(SsdpDescription, SizeBound) {
  const std::string head = "<root><device><friendlyName>Big</friendlyName><x>", tail = "</x></device></root>";
  std::string at_bound = head + std::string(kMaxDescriptionBytes - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(at_bound.size(), kMaxDescriptionBytes);
  auto d = read_description(at_bound);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->friendly_name, "Big");
  const std::string over = head + std::string(kMaxDescriptionBytes - head.size() - tail.size() + 1, 'p') + tail;
  EXPECT_FALSE(read_description(over));
}

TEST(SsdpDescription, OnlyPlainHttpToTheAnsweringAddress) {
  const auto from = ip::make_address_v4("192.168.1.30");
  struct Case {
    const char* location;
    bool ok;
    std::uint16_t port;
    const char* target;
  } cases[] = {
      {"http://192.168.1.30:49152/description.xml", true, 49152, "/description.xml"},
      {"HTTP://192.168.1.30/rootDesc.xml?x=1&y=%20", true, 80, "/rootDesc.xml?x=1&y=%20"},
      {"http://192.168.1.30:8080", true, 8080, "/"},
      {"http://192.168.1.30", true, 80, "/"},
      {"https://192.168.1.30/desc.xml", false, 0, ""},
      {"http://192.168.1.31/desc.xml", false, 0, ""},          // another host
      {"http://10.0.0.1/desc.xml", false, 0, ""},              // beyond the link
      {"http://router.lan/desc.xml", false, 0, ""},            // a name could resolve anywhere
      {"http://user@192.168.1.30/desc.xml", false, 0, ""},
      {"http://192.168.1.30.evil.example/desc.xml", false, 0, ""},
      {"http://192.168.1.30:0/desc.xml", false, 0, ""},
      {"http://192.168.1.30:65536/desc.xml", false, 0, ""},
      {"http://192.168.1.30:/desc.xml", false, 0, ""},
      {"http://192.168.1.30:80a/desc.xml", false, 0, ""},
      {"http://192.168.001.030/desc.xml", false, 0, ""},       // not the address as written
      {"http://192.168.1.30/desc.xml#frag", false, 0, ""},
      {"http://192.168.1.30/desc xml", false, 0, ""},
      {"http://192.168.1.30/desc\r\nX-Injected: 1", false, 0, ""},
      {"ftp://192.168.1.30/desc.xml", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto t = description_target(c.location, from);
    ASSERT_EQ(t.has_value(), c.ok) << c.location;
    if (!t) continue;
    EXPECT_EQ(t->port, c.port) << c.location;
    EXPECT_EQ(t->target, c.target) << c.location;
  }
}
