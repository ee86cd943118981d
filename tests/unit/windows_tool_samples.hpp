// The real Windows tool outputs of data/windows-tools, built into the test
// program (tests/unit/CMakeLists.txt generates the table).
#pragma once
#include <string_view>
#include <vector>

struct WindowsToolSample {
  std::string_view file;   // e.g. "ping-de-success.txt"
  std::string_view bytes;  // the file as it is
};

const std::vector<WindowsToolSample>& windows_tool_samples();
