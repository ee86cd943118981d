// Sign-in, sessions and API tokens of the LAN listeners, and the gate before routing.
#include "access/access.hpp"
#include "dashboard/assets.hpp"
#include "dashboard/static_files.hpp"
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

namespace {

// What the sign-in page loads while signed out; everything else waits for a session.
constexpr std::string_view kSignInFiles[] = {"/signin.html", "/signin.js", "/app.css", "/icon.svg"};

const dashboard::Asset* find_asset(std::string_view path) {
  for (const auto& a : dashboard::embedded_assets())
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace

void add_access_routes(http::Router& r, std::shared_ptr<AppState> state, bool dashboard) {
  auto& access = *state->access;
  access.allow_signed_out("POST", "/api/access/signin");
  if (dashboard) {
    for (auto path : kSignInFiles) access.allow_signed_out("GET", std::string(path));
    if (const auto* page = find_asset("/signin.html")) {
      // Shown in place of any page: after signing in, the page reloads where it was.
      access.set_sign_in_page([page] {
        http::Response res;
        res.content_type = std::string(page->content_type);
        res.body.assign(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
        res.headers.emplace_back("cache-control", "no-store");
        dashboard::add_page_headers(res);
        return res;
      });
    }
  }
  r.set_access_gate([a = state->access](Request& req, const http::ClientInfo& c) { return a->gate(req, c); });

  auto a = state->access;
  auto sync = [a](Response (access::Access::*fn)(Request&)) {
    return [a, fn](Request& req) -> Reply { co_return ((*a).*fn)(req); };
  };
  // clang-format off
  r.post_body("/api/access/signin",              [a](Request& req) { return a->sign_in(req); });
  r.post     ("/api/access/signout",             sync(&access::Access::sign_out));
  r.get      ("/api/access/status",              [a](Request& req) -> Reply { co_return a->status(req); });
  r.get      ("/api/access/sessions",            [a](Request& req) -> Reply { co_return a->list_sessions(req); });
  r.post     ("/api/access/sessions/revoke-all", sync(&access::Access::revoke_all_sessions));
  r.post     ("/api/access/sessions/:id/revoke", sync(&access::Access::revoke_session));
  r.get      ("/api/access/tokens",              [a](Request&) -> Reply { co_return a->list_tokens(); });
  r.post_body("/api/access/tokens",              sync(&access::Access::create_token));
  r.post     ("/api/access/tokens/:id/revoke",   sync(&access::Access::revoke_token));
  // clang-format on
}

}  // namespace tarvo::app
