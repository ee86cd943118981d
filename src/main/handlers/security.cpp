// Security score: run the five checks and store them; read the newest result back.
#include "core/async.hpp"
#include "main/handlers/handlers.hpp"
#include "platform/wifi_security.hpp"
#include "scanner/scanner.hpp"
#include "vulnerability/security_score.hpp"

namespace tarvo::app {

Reply post_security_check(AppState& s, Request&) {
  // A failed read counts as an empty inventory; the check itself never fails.
  std::vector<model::Device> devices;
  if (auto all = s.db->get_all_devices()) devices = std::move(*all);
  auto info = co_await s.scanner->get_network_info();
  vulnerability::SecurityFacts facts;
  // The protection of the joined network, where the platform tells it (it may run a tool).
  if (info.is_wifi) facts.wifi_security = co_await core::spawn_blocking([] { return platform::read_wifi_security(); });
  // A failed read counts as no records.
  if (auto unresolved = s.db->get_vulnerabilities()) facts.vulnerabilities = std::move(*unresolved);
  auto score = vulnerability::compute_security_score(devices, info, facts);
  (void)vulnerability::save_score(*s.db, score);  // a lost row does not change the answer
  co_return http::json_response(to_json(score));
}

Reply get_security(AppState& s, Request&) {
  co_return http::json_response(to_json(vulnerability::load_latest_score(*s.db)));
}

}  // namespace tarvo::app
