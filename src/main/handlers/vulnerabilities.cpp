// Vulnerability records: the unresolved ones, as stored.
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

Reply get_vulnerabilities(AppState& s, Request&) {
  core::Json list = core::Json::array();
  // A failed read still answers, with an empty list.
  if (auto rows = s.db->get_vulnerabilities())
    for (const auto& v : *rows) list.push_back(model::to_json(v));
  core::Json j = core::Json::object();
  j["vulnerabilities"] = std::move(list);
  co_return http::json_response(j);
}

}  // namespace tarvo::app
