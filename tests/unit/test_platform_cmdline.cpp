// Windows command-line quoting, checked against a splitter written from the C
// runtime's documented rules ("Parsing C command-line arguments"), so that every
// value comes back from the child's split as the one argument it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/parsers/command_line.hpp"

using namespace tarvo::platform;

namespace {

// The program name: up to the next quote when it opens with one, otherwise up to
// white space; no escapes. Then the arguments: white space separates them outside
// quotes; 2n backslashes before a quote give n and the quote toggles quoting;
// 2n+1 give n and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote.
std::vector<std::string> crt_split(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  std::string prog;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') prog += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') prog += line[i++];
  }
  out.push_back(prog);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

}  // namespace

TEST(WindowsCommandLine, QuotesEachArgumentByTheRuntimeRules) {
  struct Case {
    const char* name;
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"plain word stays bare", "8.8.8.8", "8.8.8.8"},
      {"empty value is an empty pair of quotes", "", "\"\""},
      {"space", "a b", "\"a b\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"inner quote escaped", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"lone quote", "\"", "\"\\\"\""},
      {"backslashes not before a quote stay single", "C:\\dir\\file", "C:\\dir\\file"},
      {"backslash run before a quote doubled plus one", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"trailing backslash before the closing quote doubled", "dir name\\", "\"dir name\\\\\""},
      {"trailing backslash of a bare value untouched", "dir\\", "dir\\"},
      {"option-looking value is quoted only for white space", "-n", "-n"},
      {"non-ASCII bytes pass", "r\xC3\xA9seau", "r\xC3\xA9seau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
    auto line = windows_command_line("ping", {c.arg});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "ping " + c.quoted);
    EXPECT_EQ(crt_split(*line), (std::vector<std::string>{"ping", c.arg}));
  }
}

// Every value over the characters that matter, up to four long, split back whole
// next to its neighbours.
TEST(WindowsCommandLine, EveryShortValueRoundTrips) {
  const std::string alphabet = "a \t\"\\";
  std::vector<std::string> values{""};
  for (size_t len = 0, from = 0; len < 4; ++len) {
    size_t to = values.size();
    for (size_t v = from; v < to; ++v)
      for (char c : alphabet) values.push_back(values[v] + c);
    from = to;
  }
  for (const auto& v : values) {
    std::vector<std::string> args{"-x", v, v + "\\", "end"};
    auto line = windows_command_line("tool", args);
    ASSERT_TRUE(line.has_value());
    auto split = crt_split(*line);
    ASSERT_EQ(split.size(), args.size() + 1) << *line;
    EXPECT_EQ(split[0], "tool");
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(split[i + 1], args[i]) << *line;
  }
}

TEST(WindowsCommandLine, ProgramNameAndValuesThatCannotBeCarried) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\t\\tool.exe", {"a"}), "\"C:\\Program Files\\t\\tool.exe\" a");
  EXPECT_EQ(crt_split(*windows_command_line("C:\\Program Files\\t\\", {"a"})),
            (std::vector<std::string>{"C:\\Program Files\\t\\", "a"}));
  EXPECT_EQ(windows_command_line("netsh", {}), "netsh");
  EXPECT_FALSE(windows_command_line("", {"a"}).has_value());
  EXPECT_FALSE(windows_command_line("to\"ol", {"a"}).has_value());
  EXPECT_FALSE(windows_command_line("ping", {"a", std::string("b\0c", 3)}).has_value());
}
