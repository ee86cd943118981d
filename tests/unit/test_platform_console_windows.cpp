// The command line read from its UTF-16 text: every argument in UTF-8, split as
// the C runtime splits it, whatever the ANSI code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/console.hpp"

using tarvo::platform::windows::arguments_of;

TEST(Arguments, Utf16CommandLineGivesUtf8Arguments) {
  struct Case {
    std::wstring line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {L"tarvo-service.exe -p 48081", {"tarvo-service.exe", "-p", "48081"}},
      {L"tarvo-service.exe -d C:\\Users\\Jos\u00e9\\tarvo.db", {"tarvo-service.exe", "-d", "C:\\Users\\Jos\xc3\xa9\\tarvo.db"}},
      {L"t.exe -d \u0434\u0430\u043d\u043d\u044b\u0435.db", {"t.exe", "-d", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.db"}},
      {L"t.exe -d \u6570\u636e.db", {"t.exe", "-d", "\xe6\x95\xb0\xe6\x8d\xae.db"}},
      // Outside the basic plane: a surrogate pair is one character.
      {L"t.exe \U0001F600", {"t.exe", "\xf0\x9f\x98\x80"}},
      {L"\"C:\\Program Files\\t.exe\" -d \"my data.db\"", {"C:\\Program Files\\t.exe", "-d", "my data.db"}},
      {L"t.exe \"a\\\"b\" c\\\\d", {"t.exe", "a\"b", "c\\\\d"}},
      // A lone surrogate cannot be UTF-8: it becomes U+FFFD, the rest stays.
      {std::wstring(L"t.exe x") + wchar_t(0xD800) + L"y", {"t.exe", "x\xef\xbf\xbdy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto got = arguments_of(c.line);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.args);
  }
  EXPECT_FALSE(arguments_of(L"").has_value());
}
