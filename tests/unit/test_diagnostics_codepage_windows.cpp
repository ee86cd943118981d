// The Windows tools' bytes in their OEM code page: the decoder each tool
// command carries, and a Russian ping's raw 866 bytes read to its numbers.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "diagnostics/parsers.hpp"
#include "platform/tools.hpp"
#include "platform/windows/wide.hpp"
#include "windows_tool_samples.hpp"

using namespace tarvo;

TEST(WindowsToolDecoding, EveryToolIsReadInTheOemCodePage) {
  // 0x82 is a letter in every OEM code page (é in 437 and 850, В in 866), never
  // UTF-8: read as UTF-8 it would be a replacement character.
  const std::string oem = platform::windows::from_code_page("\x82", GetOEMCP());
  ASSERT_NE(oem, "\xef\xbf\xbd");
  for (const auto& cmd : {platform::ping_command(4, "h"), platform::traceroute_command(30, "h"),
                          platform::nslookup_command("A", "h")}) {
    SCOPED_TRACE(cmd.program);
    ASSERT_TRUE(cmd.decode);
    EXPECT_EQ(cmd.decode("\x82"), oem);
  }
}

namespace {

// The sample prints each line as a Python bytes literal: b'\x8e\xa1...\r\n'.
std::string python_bytes(std::string_view literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    char c = literal[i];
    if (c != '\\' || i + 1 >= literal.size()) {
      out += c;
      continue;
    }
    char e = literal[++i];
    if (e == 'x' && i + 2 < literal.size()) {
      out += static_cast<char>(std::stoi(std::string(literal.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'n') {
      out += '\n';
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace

TEST(WindowsToolDecoding, RussianPingBytesReadIn866) {
  std::string_view file;
  for (const auto& s : windows_tool_samples())
    if (s.file == "ping-ru-success-raw-cp866-bytes.txt") file = s.bytes;
  ASSERT_FALSE(file.empty());
  std::string bytes;
  for (size_t pos = 0; (pos = file.find("bytes: b'", pos)) != std::string_view::npos;) {
    pos += 9;
    size_t end = file.find("'\n", pos);
    ASSERT_NE(end, std::string_view::npos);
    bytes += python_bytes(file.substr(pos, end - pos));
    pos = end;
  }
  std::string text = platform::windows::from_code_page(bytes, 866);
  EXPECT_NE(text.find("\xd0\x9e\xd0\xb1\xd0\xbc\xd0\xb5\xd0\xbd"), std::string::npos);  // "Обмен", the header
  auto r = diagnostics::parse_ping_output(text, 4);
  EXPECT_EQ(r.resolved_ip, "5.255.255.77");
  EXPECT_EQ((std::pair{r.packets_sent, r.packets_received}), (std::pair{4u, 4u}));
  EXPECT_FLOAT_EQ(r.packet_loss_percent, 0.0f);
  EXPECT_EQ(r.min_ms, 7.0f);
  EXPECT_EQ(r.max_ms, 12.0f);
  EXPECT_EQ(r.avg_ms, 9.0f);
}
