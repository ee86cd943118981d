// The M-SEARCH bytes and the reading of answer headers, names and makers.
#include <gtest/gtest.h>

#include "ssdp/answer.hpp"

using namespace tarvo::ssdp;

TEST(SsdpAnswer, SearchMessageIsExact) {
  auto m = search_message();
  EXPECT_EQ(m.size(), 94u);
  EXPECT_EQ(m,
            "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMan: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: ssdp:all\r\n\r\n");
}

TEST(SsdpAnswer, HeadersAreReadByNameWhateverTheCaseAndSpacing) {
  auto h = read_answer(
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=1800\r\n"
      "  Server :  Linux/4.9 UPnP/1.0 Samsung  \r\n"
      "st:urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
      "USN: uuid:1234::urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
      "LOCATION: http://10.0.0.5:9197/dmr\r\n"
      "\r\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->server, "Linux/4.9 UPnP/1.0 Samsung");
  EXPECT_EQ(h->st, "urn:schemas-upnp-org:device:MediaRenderer:1");  // split at the first colon only
  EXPECT_EQ(h->usn, "uuid:1234::urn:schemas-upnp-org:device:MediaRenderer:1");
}

TEST(SsdpAnswer, AnswersThatAreIgnoredOrKept) {
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  } cases[] = {
      {"announcement", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nUSN: uuid:1\r\n\r\n", false},
      {"search from another control point", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false},
      {"lower-case status line", "http/1.1 200 OK\r\nUSN: uuid:1\r\n\r\n", false},
      {"leading space", " HTTP/1.1 200 OK\r\nUSN: uuid:1\r\n\r\n", false},
      {"neither USN nor ST", "HTTP/1.1 200 OK\r\nSERVER: x\r\n\r\n", false},
      {"empty USN and ST", "HTTP/1.1 200 OK\r\nUSN:\r\nST:   \r\n\r\n", false},
      {"USN only", "HTTP/1.1 200 OK\r\nUSN: uuid:1\r\n\r\n", true},
      {"ST only, LF line ends", "HTTP/1.0 200 OK\nST: upnp:rootdevice\n", true},
      {"empty datagram", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer(c.text).has_value(), c.kept) << c.what;
}

TEST(SsdpAnswer, RepeatedHeaderReplacesAndBadBytesAreReplaced) {
  std::string text = "HTTP/1.1 200 OK\r\nST: first\r\nSERVER: caf\xC3\xA9 \xFF box\r\nst: second\r\nNoColonHere\r\n";
  auto h = read_answer(text);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->st, "second");
  EXPECT_EQ(h->server, "caf\xC3\xA9 \xEF\xBF\xBD box");
  EXPECT_EQ(h->usn, "");
}

TEST(SsdpAnswer, NameFromServer) {
  struct Case {
    const char* server;
    std::optional<std::string> want;
  } cases[] = {
      {"Roku/9.4 UPnP/1.0", "Roku"},
      {"Linux/4.9 UPnP/1.0 SAMSUNG", "Samsung TV"},
      {"WebOS/1.5 UPnP/1.0 LG", "LG TV"},
      {"FedoraCore/2 UPnP/1.0 Sony", "Sony TV"},
      {"Linux UPnP/1.0 Plex/1.2", "Plex Media Server"},
      {"Roku Samsung", "Roku"},  // first row wins
      {"Linux 5.10 UPnP/1.0 MiniDLNA/1.3.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_name(c.server), c.want) << c.server;
}

TEST(SsdpAnswer, VendorFromServerAndSt) {
  struct Case {
    const char* server;
    const char* st;
    std::optional<std::string> want;
  } cases[] = {
      {"Roku/9.4", "roku:ecp", "Roku"},
      {"Linux Samsung", "upnp:rootdevice", "Samsung"},
      {"x", "urn:samsung.com:device:RemoteControlReceiver:1", "Samsung"},
      {"WebOS LG", "", "LG"},
      {"Sony", "", "Sony"},
      {"Philips hue", "", "Philips"},
      {"Unspecified", "urn:Belkin:device:controllee:1", "Belkin"},
      {"WeMo", "", "Belkin"},
      {"NETGEAR R7000", "", "Netgear"},
      {"Linksys", "", "Linksys"},
      {"ASUSTeK UPnP", "", "ASUS"},
      {"TP-LINK Archer", "", "TP-Link"},
      {"Linux MiniDLNA/1.3.0", "urn:schemas-upnp-org:device:MediaServer:1", std::nullopt},
      // A keyword may straddle server and ST only across the joining space.
      {"Sam", "sung", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_vendor(c.server, c.st), c.want) << c.server << " / " << c.st;
}
