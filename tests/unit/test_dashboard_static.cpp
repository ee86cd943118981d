#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>

#include "dashboard/static_files.hpp"
#include "http/server.hpp"

using namespace tarvo;
namespace asio = boost::asio;

namespace {

const unsigned char kIndex[] = {'<', 'p', '>', 0x00, 0xff, '\n'};
const unsigned char kScript[] = {'x', '(', ')', ';'};
const dashboard::Asset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", "\"aaaa\"", {kIndex, sizeof kIndex}},
    {"/js/app.js", "text/javascript; charset=utf-8", "\"bbbb\"", {kScript, sizeof kScript}},
};

std::optional<std::string> header(const http::Response& r, std::string_view name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

http::Response get(const http::Router& router, const char* path, std::string if_none_match = {}) {
  http::Request req;
  req.method = "GET";
  req.path = path;
  req.if_none_match = std::move(if_none_match);
  asio::io_context ioc;
  http::Response out;
  asio::co_spawn(ioc, http::dispatch(router, req, "127.0.0.1:1", false),
                 [&](std::exception_ptr, http::Response r) { out = std::move(r); });
  ioc.run();
  return out;
}

void expect_page_headers(const http::Response& r, const std::string& what) {
  EXPECT_EQ(header(r, "content-security-policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'")
      << what;
  EXPECT_EQ(header(r, "x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(header(r, "referrer-policy"), "no-referrer") << what;
}

TEST(DashboardFiles, ServedWithTypeTagAndPageHeaders) {
  http::Router router;
  dashboard::add_asset_routes(router, kAssets);
  struct Case {
    const char* path;
    const dashboard::Asset& asset;
  } cases[] = {{"/", kAssets[0]}, {"/index.html", kAssets[0]}, {"/js/app.js", kAssets[1]}};
  for (const auto& c : cases) {
    auto r = get(router, c.path);
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.content_type, c.asset.content_type) << c.path;
    EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(c.asset.bytes.data()), c.asset.bytes.size()))
        << c.path;
    EXPECT_EQ(header(r, "etag"), c.asset.etag) << c.path;
    EXPECT_EQ(header(r, "cache-control"), "no-cache") << c.path;
    expect_page_headers(r, c.path);
  }
  for (const char* path : {"/js", "/js/", "/app.js", "/index.htm", "/index.html/", "/js/app.js.map"})
    EXPECT_EQ(get(router, path).status, 404u) << path;
}

TEST(DashboardFiles, NotModifiedWhenTheTagMatches) {
  http::Router router;
  dashboard::add_asset_routes(router, kAssets);
  struct Case {
    const char* if_none_match;
    unsigned status;
  } cases[] = {{"\"aaaa\"", 304},          {"W/\"aaaa\"", 304},   {"\"x\", \"aaaa\"", 304},
               {"\"x\",\"aaaa\" ", 304},   {"*", 304},            {"\"bbbb\"", 200},
               {"\"aaaa", 200},            {"aaaa", 200},         {"\"aaaa\"x", 200},
               {",", 200},                 {"", 200}};
  for (const auto& c : cases) {
    auto r = get(router, "/", c.if_none_match);
    EXPECT_EQ(r.status, c.status) << c.if_none_match;
    EXPECT_EQ(header(r, "etag"), "\"aaaa\"") << c.if_none_match;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.if_none_match;
      EXPECT_EQ(r.content_type, "") << c.if_none_match;
    }
    expect_page_headers(r, c.if_none_match);
  }
}

// What the build put in: a path under web/, a type for its extension, a tag made
// of the bytes (so equal tags mean equal files), index.html among them.
TEST(DashboardFiles, EmbeddedSetIsWellFormed) {
  auto all = dashboard::embedded_assets();
  ASSERT_FALSE(all.empty());
  bool index = false;
  for (const auto& a : all) {
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    EXPECT_FALSE(a.content_type.empty()) << a.path;
    EXPECT_EQ(a.etag.size(), 34u) << a.path;
    EXPECT_TRUE(a.etag.starts_with('"') && a.etag.ends_with('"')) << a.path;
    if (a.path == "/index.html") index = true;
    for (const auto& b : all) {
      if (&a != &b) {
        EXPECT_TRUE(a.etag != b.etag || std::ranges::equal(a.bytes, b.bytes)) << a.path << b.path;
      }
    }
  }
  EXPECT_TRUE(index);
}

}  // namespace
