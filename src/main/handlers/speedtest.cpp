// Speed test: run one, store it, answer it; and the ten newest runs.
#include "main/handlers/handlers.hpp"
#include "speedtest/speed_tester.hpp"

namespace tarvo::app {

Reply post_speedtest(AppState& s, Request&) {
  auto r = co_await s.speed_tester->run();
  // A storage failure is dropped: the measured result is still the answer.
  (void)s.db->save_speed_test(r.download, r.upload, r.ping, r.jitter, r.server, r.timestamp);
  co_return http::json_response(model::to_json(r));
}

Reply get_speedtest_history(AppState& s, Request&) {
  constexpr std::int64_t kHistoryLimit = 10;
  core::Json results = core::Json::array();
  if (auto rows = s.db->get_speed_test_history(kHistoryLimit))
    for (const auto& r : *rows) results.push_back(model::to_json(r));
  core::Json j = core::Json::object();
  j["results"] = std::move(results);
  co_return http::json_response(j);
}

}  // namespace tarvo::app
