// Application settings: one stored JSON document the desktop interface keeps here.
#include "main/handlers/handlers.hpp"
#include "model/settings.hpp"

namespace tarvo::app {

using model::Settings;

Reply get_settings(AppState& s, Request&) {
  // No row, a failed read or a document that does not decode: the defaults,
  // and the stored text is left as it is.
  Settings out;
  if (auto text = s.db->get_settings())
    if (auto stored = core::parse_record<Settings>(*text)) out = std::move(*stored);
  co_return http::json_response(to_json(out));
}

Reply post_settings(AppState& s, Request& req) {
  auto body = http::body_record<Settings>(req);
  if (!body) co_return std::move(body.error());
  auto text = core::dump_json(to_json(*body));
  if (!text) co_return http::status_only(500);
  if (!s.db->save_settings(*text)) co_return http::status_only(500);
  http::Response r;
  r.status = 200;
  r.content_type = "application/json";
  r.body = std::move(*text);  // the answer is the stored text itself
  co_return r;
}

}  // namespace tarvo::app
