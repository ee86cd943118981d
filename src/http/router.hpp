// Router: method + path pattern with one-segment ":id" parameters, matched on the
// raw path. Tells an unknown path (404) from a known path with another method (405).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/origin.hpp"
#include "http/request.hpp"

namespace tarvo::http {

class Router {
 public:
  Router& add(std::string method, std::string pattern, Handler h, bool takes_body = false);
  Router& get(std::string pattern, Handler h) { return add("GET", std::move(pattern), std::move(h)); }
  Router& post(std::string pattern, Handler h) { return add("POST", std::move(pattern), std::move(h)); }
  Router& post_body(std::string pattern, Handler h) { return add("POST", std::move(pattern), std::move(h), true); }

  struct Match {
    const Handler* handler = nullptr;  // null: see status
    unsigned status = 0;               // 404 or 405 when no handler
    std::vector<std::string> params;
    std::string allow;                 // methods of the path, for 405
  };
  // HEAD is answered by the GET route of the same path.
  Match match(std::string_view method, std::string_view path) const;

  // Which origins the frame admits before routing; without one set, this
  // machine's own.
  void set_origin_policy(std::shared_ptr<const OriginPolicy> p) { origins_ = std::move(p); }
  const OriginPolicy& origin_policy() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":x" for a parameter
    Handler handler;
    bool takes_body;
  };
  std::vector<Route> routes_;
  std::shared_ptr<const OriginPolicy> origins_;
};

}  // namespace tarvo::http
