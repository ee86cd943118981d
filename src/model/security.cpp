// The check status words and the JSON forms of a security check and score.
#include "model/security.hpp"

namespace tarvo::model {

std::string_view check_status_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::pass: return "pass";
    case CheckStatus::warning: return "warning";
    case CheckStatus::fail: return "fail";
    case CheckStatus::checking: return "checking";
  }
  return "checking";
}

std::optional<CheckStatus> parse_check_status(std::string_view text) {
  for (auto s : {CheckStatus::pass, CheckStatus::warning, CheckStatus::fail, CheckStatus::checking})
    if (check_status_text(s) == text) return s;
  return std::nullopt;
}

core::Json to_json(const SecurityCheck& c) {
  core::Json j = core::Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["description"] = c.description;
  j["status"] = std::string(check_status_text(c.status));
  j["details"] = core::nullable(c.details);
  return j;
}

SecurityCheck read_json(const core::Json& j, SecurityCheck*) {
  core::ObjectReader r(j);
  SecurityCheck c;
  c.id = r.req<std::string>("id");
  c.name = r.req<std::string>("name");
  c.description = r.req<std::string>("description");
  auto word = r.req<std::string>("status");
  auto status = parse_check_status(word);
  if (!status) core::detail::fail("unknown variant `" + word + "` at `status`");
  c.status = *status;
  c.details = r.req<std::optional<std::string>>("details");
  return c;
}

core::Json to_json(const SecurityScore& s) {
  core::Json j = core::Json::object();
  j["score"] = s.score;
  j["grade"] = s.grade;
  core::Json checks = core::Json::array();
  for (const auto& c : s.checks) checks.push_back(to_json(c));
  j["checks"] = std::move(checks);
  return j;
}

}  // namespace tarvo::model
