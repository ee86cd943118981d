// HMAC-SHA-256 of the webhook signature, against RFC 4231's test cases.
#include <gtest/gtest.h>

#include <string>

#include "platform/hmac.hpp"

namespace {

TEST(PlatformHmac, Rfc4231Cases) {
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo::platform::hmac_sha256_hex(c.key, c.data), c.want) << c.data;
}

}  // namespace
