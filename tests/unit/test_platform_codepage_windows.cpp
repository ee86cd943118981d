// Console tools' output in an OEM code page, read as UTF-8 (netsh's report on a
// French or Russian Windows), and UTF-8 itself passing through.
#include <gtest/gtest.h>

#include "platform/windows/wide.hpp"

using tarvo::platform::windows::from_code_page;

TEST(CodePage, OemBytesBecomeUtf8) {
  struct Case {
    unsigned cp;
    std::string bytes, text;
  } cases[] = {
      {850, "SSID : Caf\x82", "SSID : Caf\xc3\xa9"},                          // é, Western Europe
      {850, "\x90t\x82 \x87\x85", "\xc3\x89t\xc3\xa9 \xc3\xa7\xc3\xa0"},         // Été çà
      {437, "M\x81nchen \x84", "M\xc3\xbcnchen \xc3\xa4"},                     // ü ä, US
      {866, "\xa4\xa0\xad\xad\xeb\xa5", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5"},  // данные
      {1252, "caf\xe9", "caf\xc3\xa9"},
      {65001, "caf\xc3\xa9", "caf\xc3\xa9"},
      {850, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(from_code_page(c.bytes, c.cp), c.text);
  }
}
