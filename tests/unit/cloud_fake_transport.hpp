// An in-process stand-in for the cloud's HTTP transport: scripted replies, recorded requests.
#pragma once
#include <boost/asio.hpp>

#include <functional>
#include <mutex>
#include <vector>

#include "cloud/client.hpp"
#include "run_coroutine.hpp"

namespace cloud_test {

namespace asio = boost::asio;
using tarvo::cloud::HttpReply;
using tarvo::cloud::HttpRequest;
using tarvo::cloud::TransferResult;

class FakeTransport : public tarvo::cloud::HttpTransport {
 public:
  using Script = std::function<TransferResult(const HttpRequest&)>;
  explicit FakeTransport(Script s = {}) : script(std::move(s)) {}

  tarvo::core::awaitable<TransferResult> send(HttpRequest req) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(req);
    }
    if (!script) co_return std::unexpected(std::string("no script"));
    co_return script(req);
  }

  std::vector<HttpRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  Script script;
  std::mutex mutex;
  std::vector<HttpRequest> requests;
};

inline TransferResult reply(long status, std::string body) { return HttpReply{status, std::move(body)}; }

inline std::string auth_body(const std::string& access, const std::string& refresh, long long expires_in,
                             const std::string& id = "u1", const std::string& email = "a@b.c") {
  return R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh + R"(","expiresIn":)" +
         std::to_string(expires_in) + R"(,"user":{"id":")" + id + R"(","email":")" + email + R"("}})";
}

using tarvo_test::run;

}  // namespace cloud_test
