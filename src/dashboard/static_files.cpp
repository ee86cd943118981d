#include "dashboard/static_files.hpp"

#include <string>

namespace tarvo::dashboard {
namespace {

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

std::string_view opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  for (;;) {
    size_t comma = if_none_match.find(',');
    std::string_view one = trim(if_none_match.substr(0, comma));
    if (one == "*" || (!one.empty() && opaque(one) == opaque(etag))) return true;
    if (comma == std::string_view::npos) return false;
    if_none_match.remove_prefix(comma + 1);
  }
}

void add_page_headers(http::Response& r) {
  r.headers.emplace_back("content-security-policy", std::string(kContentSecurityPolicy));
  r.headers.emplace_back("x-content-type-options", "nosniff");
  r.headers.emplace_back("referrer-policy", "no-referrer");
}

http::Response asset_response(const Asset& asset, std::string_view if_none_match) {
  http::Response r;
  if (!if_none_match.empty() && etag_matches(if_none_match, asset.etag)) {
    r.status = 304;
  } else {
    r.content_type = std::string(asset.content_type);
    r.body.assign(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
  }
  r.headers.emplace_back("etag", std::string(asset.etag));
  // Asked again every time, so a new build is seen at once; the ETag makes that cheap.
  r.headers.emplace_back("cache-control", "no-cache");
  add_page_headers(r);
  return r;
}

void add_asset_routes(http::Router& router, std::span<const Asset> assets) {
  for (const Asset& a : assets) {
    auto serve = [&a](http::Request& req) -> boost::asio::awaitable<http::Response> {
      co_return asset_response(a, req.if_none_match);
    };
    router.get(std::string(a.path), serve);
    if (a.path == "/index.html") router.get("/", serve);
  }
}

}  // namespace tarvo::dashboard
