// GET /api/network/info: the facts get_network_info gathers, fresh each time.
#include "main/handlers/handlers.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {

Reply get_network_info(AppState& state, Request&) {
  auto info = co_await state.scanner->get_network_info();
  co_return http::json_response(model::to_json(info));
}

}  // namespace tarvo::app
