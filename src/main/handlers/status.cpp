// Liveness: answers without touching any state.
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

Reply get_status(AppState&, Request&) {
  core::Json j;
  j["version"] = "1.0.0";
  j["uptimeSeconds"] = 0u;  // the service keeps no start time
  j["status"] = "running";
  co_return http::json_response(j);
}

}  // namespace tarvo::app
