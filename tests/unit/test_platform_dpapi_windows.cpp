// DPAPI protection of secrets at rest, run on Windows (or under Wine, whose
// DPAPI key is not per-user: the tests check the format and the refusals, not
// that another user is kept out).
#include <gtest/gtest.h>

#include <string>

#include "platform/base64.hpp"
#include "platform/data_protection.hpp"

using namespace tarvo::platform;

TEST(Dpapi, RoundTripKeepsTheMarkerAndHidesTheSecret) {
  for (std::string plain : {std::string("access-token.abc"), std::string(), std::string("\0bin\xff", 5)}) {
    SCOPED_TRACE(plain.size());
    auto stored = protect_secret(plain);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(is_protected(*stored));
    if (!plain.empty()) {
      EXPECT_EQ(stored->find(plain), std::string::npos);
    }
    EXPECT_TRUE(base64_decode(std::string_view(*stored).substr(kProtectedPrefix.size())).has_value());
    EXPECT_EQ(unprotect_secret(*stored), plain);
  }
}

TEST(Dpapi, PlainLegacyValuesAndDamagedValues) {
  EXPECT_EQ(unprotect_secret("legacy-token"), "legacy-token");
  EXPECT_EQ(unprotect_secret(""), "");

  auto stored = protect_secret("refresh-token-123");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  std::string body = stored->substr(kProtectedPrefix.size());
  auto sealed = base64_decode(body);
  ASSERT_TRUE(sealed.has_value());

  std::string flipped = *sealed;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string truncated = sealed->substr(0, sealed->size() - 4);
  const std::string damaged[] = {
      std::string(kProtectedPrefix),
      std::string(kProtectedPrefix) + "not base64!",
      std::string(kProtectedPrefix) + body.substr(0, body.size() - 1),
      std::string(kProtectedPrefix) + base64_encode(flipped),
      std::string(kProtectedPrefix) + base64_encode(truncated),
      std::string(kProtectedPrefix) + base64_encode("random bytes that DPAPI never sealed"),
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(unprotect_secret(d).has_value());
  }
}
