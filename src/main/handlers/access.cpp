// Sign-in, sessions and API tokens of the LAN listeners, and what their gate lets through signed out.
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

void prepare_sign_in(std::shared_ptr<AppState> state, bool dashboard) {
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
}

Reply post_access_signin(AppState& s, Request& req) { return s.access->sign_in(req); }
Reply post_access_signout(AppState& s, Request& req) { co_return s.access->sign_out(req); }
Reply get_access_status(AppState& s, Request& req) {
  // With the dashboard alone the pages ask too: no LAN listener, nobody signs in.
  if (!s.access) co_return http::json_response(core::Json{{"lan", false}, {"signedIn", false}, {"lanListeners", false}});
  co_return s.access->status(req);
}
Reply get_access_sessions(AppState& s, Request& req) { co_return s.access->list_sessions(req); }
Reply post_access_sessions_revoke_all(AppState& s, Request& req) { co_return s.access->revoke_all_sessions(req); }
Reply post_access_session_revoke(AppState& s, Request& req) { co_return s.access->revoke_session(req); }
Reply get_access_tokens(AppState& s, Request&) { co_return s.access->list_tokens(); }
Reply post_access_token(AppState& s, Request& req) { co_return s.access->create_token(req); }
Reply post_access_token_revoke(AppState& s, Request& req) { co_return s.access->revoke_token(req); }

}  // namespace tarvo::app
