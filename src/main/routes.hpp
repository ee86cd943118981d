#pragma once
#include <memory>

#include "http/router.hpp"
#include "main/app_state.hpp"

namespace tarvo::app {
std::shared_ptr<const http::Router> build_router(std::shared_ptr<AppState> state);
}
