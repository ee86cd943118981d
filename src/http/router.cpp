#include "http/router.hpp"

namespace tarvo::http {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

const OriginPolicy& Router::origin_policy() const {
  static const OriginPolicy loopback_only;
  return origins_ ? *origins_ : loopback_only;
}

Router& Router::add(std::string method, std::string pattern, Handler h, bool takes_body) {
  std::vector<std::string> segs;
  for (auto s : split_path(pattern)) segs.emplace_back(s);
  routes_.push_back(Route{std::move(method), std::move(segs), std::move(h), takes_body});
  return *this;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  m.status = 404;
  auto segs = split_path(path);
  if (segs.empty()) return m;
  std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  bool path_known = false;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::vector<std::string> params;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      if (!r.segments[i].empty() && r.segments[i].front() == ':') {
        if (segs[i].empty()) ok = false;
        else params.emplace_back(segs[i]);
      } else if (r.segments[i] != segs[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    path_known = true;
    if (!m.allow.empty()) m.allow += ',';
    m.allow += r.method;
    if (r.method == "GET") m.allow += ",HEAD";
    if (r.method == want && m.handler == nullptr) {
      m.handler = &r.handler;
      m.params = std::move(params);
    }
  }
  if (m.handler) m.status = 0;
  else if (path_known) m.status = 405;
  return m;
}

}  // namespace tarvo::http
