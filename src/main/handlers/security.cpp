// Security score: run the five checks and store them; read the newest result back.
#include "main/handlers/handlers.hpp"
#include "scanner/scanner.hpp"
#include "vulnerability/security_score.hpp"

namespace tarvo::app {

Reply post_security_check(AppState& s, Request&) {
  // A failed read counts as an empty inventory; the check itself never fails.
  std::vector<model::Device> devices;
  if (auto all = s.db->get_all_devices()) devices = std::move(*all);
  auto info = co_await s.scanner->get_network_info();
  auto score = vulnerability::compute_security_score(devices, info);
  (void)vulnerability::save_score(*s.db, score);  // a lost row does not change the answer
  co_return http::json_response(to_json(score));
}

Reply get_security(AppState& s, Request&) {
  co_return http::json_response(to_json(vulnerability::load_latest_score(*s.db)));
}

}  // namespace tarvo::app
