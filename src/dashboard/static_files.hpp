// Serving the embedded dashboard files: GET and HEAD, ETag and 304, and the
// headers that keep the pages to what they load from this service.
#pragma once
#include <string_view>

#include "dashboard/assets.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace tarvo::dashboard {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// True when an If-None-Match value names `etag` (weak comparison, as the header
// asks) or is "*".
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// 200 with the file, or 304 without a body when `if_none_match` names it.
http::Response asset_response(const Asset& asset, std::string_view if_none_match);

// The security headers every dashboard answer carries.
void add_page_headers(http::Response& r);

// A GET route for every file, and "/" for index.html.
void add_asset_routes(http::Router& router, std::span<const Asset> assets = embedded_assets());

}  // namespace tarvo::dashboard
