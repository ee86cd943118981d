#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/banner.hpp"
#include "fingerprint/netbios.hpp"

using namespace tarvo::fingerprint;

namespace {

// A node-status reply of `size` bytes whose first name is `name` (15 bytes,
// space padded) and whose name count is `count`.
std::vector<std::uint8_t> reply(size_t size, std::string name, std::uint8_t count = 1) {
  std::vector<std::uint8_t> r(size, 0);
  r[0] = 0x80;
  r[2] = 0x84;
  if (size > 56) r[56] = count;
  name.resize(15, ' ');
  for (size_t i = 0; i < 15 && 57 + i < size; ++i) r[57 + i] = static_cast<std::uint8_t>(name[i]);
  if (size > 72) r[72] = 0x00;  // suffix
  return r;
}

}  // namespace

TEST(NetbiosRequest, IsTheFiftyByteWildcardStatusQuery) {
  const auto& r = netbios_status_request();
  const std::uint8_t head[] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
  ASSERT_EQ(r.size(), 50u);
  EXPECT_EQ(std::memcmp(r.data(), head, sizeof head), 0);
  for (size_t i = 15; i < 45; ++i) EXPECT_EQ(r[i], 'A') << i;
  EXPECT_EQ(r[45], 0x00);
  EXPECT_EQ(r[46], 0x00);
  EXPECT_EQ(r[47], 0x21);
  EXPECT_EQ(r[48], 0x00);
  EXPECT_EQ(r[49], 0x01);
}

TEST(NetbiosReply, Reader) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> name;
  } cases[] = {
      {"plain reply", reply(101, "FILESERVER"), "FILESERVER"},
      {"exactly 76 bytes", reply(76, "NAS"), "NAS"},
      {"75 bytes is too short", reply(75, "NAS"), std::nullopt},
      {"no names", reply(101, "NAS", 0), std::nullopt},
      {"fifteen spaces", reply(101, ""), std::nullopt},
      {"leading NUL", reply(101, std::string("\0ABC", 4)), std::nullopt},
      {"inner space kept, trailing tab gone", reply(101, "MY PC\t"), "MY PC"},
      {"bad UTF-8 replaced", reply(101, "PC\xff"), "PC\xef\xbf\xbd"},
      {"full fifteen characters", reply(101, "ABCDEFGHIJKLMNO"), "ABCDEFGHIJKLMNO"},
      {"empty datagram", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_netbios_reply(c.bytes), c.name);
  }
}

TEST(NetbiosReply, AnswersOnlyItsRequest) {
  auto with = [](std::uint8_t id_hi, std::uint8_t id_lo, std::uint8_t flags) {
    auto r = reply(101, "NAS");
    r[0] = id_hi;
    r[1] = id_lo;
    r[2] = flags;
    return r;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool answers;
  } cases[] = {
      {"response with the request's id", with(0x80, 0x00, 0x84), true},
      {"another transaction id", with(0x80, 0x01, 0x84), false},
      {"id bytes swapped", with(0x00, 0x80, 0x84), false},
      {"a query, not a response", with(0x80, 0x00, 0x00), false},
      {"two bytes only", {0x80, 0x00}, false},
      {"empty datagram", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answers_status_request(c.bytes), c.answers);
  }
}

TEST(HttpBanner, RequestText) {
  EXPECT_EQ(http_banner_request("192.168.1.20"),
            "GET / HTTP/1.0\r\nHost: 192.168.1.20\r\nUser-Agent: Tarvo/1.0\r\nConnection: close\r\n\r\n");
}

TEST(HttpBanner, DecodedLowerCaseAndLossy) {
  EXPECT_EQ(decode_http_banner("HTTP/1.1 200 OK\r\nServer: NGINX\r\n"), "http/1.1 200 ok\r\nserver: nginx\r\n");
  EXPECT_EQ(decode_http_banner(""), "");
  EXPECT_EQ(decode_http_banner("Ro\xffKU"), "ro\xef\xbf\xbdku");
  EXPECT_EQ(decode_http_banner(std::string("A\0B", 3)), std::string("a\0b", 3));
}
