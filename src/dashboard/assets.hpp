// The dashboard's files, compiled into the program from web/ (cmake/embed-web.cmake).
#pragma once
#include <span>
#include <string_view>

namespace tarvo::dashboard {

struct Asset {
  std::string_view path;          // "/index.html": the file's place under web/
  std::string_view content_type;  // from the file's extension
  std::string_view etag;          // quoted: a hash of the bytes
  std::span<const unsigned char> bytes;
};

// Every file, sorted by path.
std::span<const Asset> embedded_assets();

}  // namespace tarvo::dashboard
