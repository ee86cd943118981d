// The route table of the API.
#include "main/routes.hpp"

#include "main/handlers/handlers.hpp"

namespace tarvo::app {

std::shared_ptr<const http::Router> build_router(std::shared_ptr<AppState> state) {
  auto r = std::make_shared<http::Router>();
  auto h = [state](Reply (*fn)(AppState&, Request&)) {
    return [state, fn](Request& req) { return fn(*state, req); };
  };
  // clang-format off
  r->get      ("/api/status",                    h(get_status));
  // clang-format on
  return r;
}

}  // namespace tarvo::app
