// Small text helpers shared by parsers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, as a lossy UTF-8 decoder does.
std::string lossy_utf8(std::string_view s);
// ASCII-only case mapping and trimming (Unicode white space is not needed by any parser).
std::string to_lower_ascii(std::string_view s);
std::string_view trim(std::string_view s);
// Text a device says about itself, fit to show as one line: decoded lossily,
// control characters (C0, DEL, C1) and the bidirectional overrides that could
// turn the text around on screen dropped, white space runs made one space,
// trimmed, then cut at a character boundary to at most `max_bytes` bytes.
// Empty when nothing is left.
std::string clean_device_text(std::string_view s, size_t max_bytes);
// Percent-decoding; with plus_as_space a '+' is a space (form encoding).
std::string percent_decode(std::string_view s, bool plus_as_space);

// Lines at line feeds, a carriage return ending a line dropped; a final line
// feed ends the last line and opens none.
std::vector<std::string_view> split_lines(std::string_view text);
// Words at runs of the `separators` (by default ASCII white space); no empty words.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";
std::vector<std::string_view> split_words(std::string_view text, std::string_view separators = kAsciiSpace);

}  // namespace tarvo::core
