#pragma once
#include <memory>

#include "http/router.hpp"
#include "main/app_state.hpp"

namespace tarvo::app {
// `dashboard`: also the dashboard's files and its read-only routes.
// `origins`: who may use it from a browser page (null: this machine's pages).
std::shared_ptr<const http::Router> build_router(std::shared_ptr<AppState> state, bool dashboard = false,
                                                 std::shared_ptr<const http::OriginPolicy> origins = nullptr);
}
