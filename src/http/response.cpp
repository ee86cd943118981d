#include "http/response.hpp"

namespace tarvo::http {

Response json_response(const core::Json& j) {
  auto text = core::dump_json(j);
  if (!text) return text_response(500, text.error());
  return Response{200, "application/json", std::move(*text), {}};
}

}  // namespace tarvo::http
