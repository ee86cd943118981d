// Responses: bare statuses, JSON records and the frame's plain-text rejections.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.hpp"

namespace tarvo::http {

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A bare status with an empty body; handlers answer every failure this way.
inline Response status_only(unsigned status) { return Response{status, {}, {}, {}}; }

inline Response text_response(unsigned status, std::string text) {
  return Response{status, "text/plain; charset=utf-8", std::move(text), {}};
}

// 200 with the compact JSON of the record; 500 text/plain when it cannot be encoded.
Response json_response(const core::Json& j);

}  // namespace tarvo::http
