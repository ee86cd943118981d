// The WinHTTP client: the system's TLS and certificate store, the proxy set for
// WinHTTP on the machine (no automatic discovery), no redirects.
#include "platform/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <optional>
#include <mutex>

#include "platform/windows/wide.hpp"

namespace tarvo::platform::http {

namespace {

struct Internet {
  HINTERNET h = nullptr;
  Internet() = default;
  explicit Internet(HINTERNET v) : h(v) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string winhttp_error(DWORD code) {
  return platform::windows::error_text(code, GetModuleHandleW(L"winhttp.dll"));
}

Error transfer_error(const char* step) {
  DWORD code = GetLastError();
  return Error{Error::Kind::transfer, std::string(step) + ": " + winhttp_error(code)};
}

// Time left before the transfer's deadline, at least 1 ms; INFINITE-like when none.
int remaining_ms(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return 0;  // WinHTTP: 0 means no time-out
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

bool past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

class WinHttpClient final : public Client {
 public:
  explicit WinHttpClient(Reuse reuse) : reuse_(reuse) {}

  Result perform(const Request& req) override {
    std::optional<Clock::time_point> deadline;
    if (req.time_limit_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(req.time_limit_ms);

    Internet own_session;
    HINTERNET session = nullptr;
    if (reuse_ == Reuse::shared) {
      auto s = shared_session(req.user_agent);
      if (!s) return std::unexpected(s.error());
      session = *s;
    } else {
      auto s = open_session(req.user_agent);
      if (!s) return std::unexpected(s.error());
      own_session.h = *s;
      session = own_session.h;
    }

    auto wurl = platform::windows::widen(req.url);
    if (!wurl) return std::unexpected(Error{Error::Kind::transfer, "the URL is not valid UTF-8"});
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wurl->c_str(), static_cast<DWORD>(wurl->size()), 0, &parts))
      return std::unexpected(transfer_error("the URL does not read"));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return std::unexpected(Error{Error::Kind::transfer, "only http and https URLs are fetched"});
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Internet connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection.h) return std::unexpected(transfer_error("cannot connect"));
    const bool post = req.method == "POST";
    Internet request(WinHttpOpenRequest(connection.h, post ? L"POST" : L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return std::unexpected(transfer_error("cannot open the request"));

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (reuse_ != Reuse::shared) {
      // A transfer of its own never shares a connection. A session of its own is
      // not enough for that everywhere: Wine's WinHTTP pools connections across
      // sessions, and the upload went out on the download's connection.
      DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
      WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive, sizeof no_keep_alive);
    }
    if (deadline) {
      int ms = remaining_ms(deadline);
      WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
    }

    std::string header_text;
    for (const auto& line : req.headers) header_text += line + "\r\n";
    auto wheaders = platform::windows::widen(header_text);
    if (!wheaders) return std::unexpected(Error{Error::Kind::transfer, "a header is not valid UTF-8"});
    if (req.body.size() > 0xFFFFFFFFu) return std::unexpected(Error{Error::Kind::transfer, "the body is too large"});
    const DWORD body_len = post ? static_cast<DWORD>(req.body.size()) : 0;
    void* body = post && body_len ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(request.h, wheaders->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wheaders->c_str(),
                            wheaders->empty() ? 0 : static_cast<DWORD>(-1L), body, body_len, body_len, 0))
      return std::unexpected(transfer_error("cannot send the request"));
    if (deadline) {
      int ms = remaining_ms(deadline);
      WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
    }
    if (!WinHttpReceiveResponse(request.h, nullptr)) return std::unexpected(transfer_error("no reply"));

    Reply reply;
    reply.headers_at = Clock::now();  // WinHTTP has already passed over any 1xx replies
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(transfer_error("no status in the reply"));
    reply.status = static_cast<long>(status);
    if (req.body_use == BodyUse::stop_at_head) return reply;

    std::array<char, 65536> buf;
    for (;;) {
      if (past(deadline)) return std::unexpected(Error{Error::Kind::transfer, "the time limit passed"});
      if (deadline) {
        int ms = remaining_ms(deadline);
        WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      }
      DWORD got = 0;
      if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
        return std::unexpected(transfer_error("reading the reply failed"));
      if (got == 0) break;
      if (req.body_use == BodyUse::keep) {
        if (reply.body.size() + got > req.max_body)
          return std::unexpected(Error{Error::Kind::too_large, "larger than the limit"});
        reply.body.append(buf.data(), got);
      }
      reply.body_bytes += got;
    }
    return reply;
  }

 private:
  static std::expected<HINTERNET, Error> open_session(const std::string& user_agent) {
    std::wstring agent = platform::windows::widen(user_agent).value_or(L"");
    HINTERNET s = WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s) return std::unexpected(Error{Error::Kind::unavailable, "WinHTTP: " + winhttp_error(GetLastError())});
    return s;
  }

  // One session for every transfer, made at the first; its failure is kept.
  std::expected<HINTERNET, Error> shared_session(const std::string& user_agent) {
    std::call_once(once_, [&] {
      auto s = open_session(user_agent);
      if (s) {
        session_.h = *s;
        session_result_ = *s;
      } else {
        session_result_ = std::unexpected(s.error());
      }
    });
    return session_result_;
  }

  Reuse reuse_;
  std::once_flag once_;
  Internet session_;
  std::expected<HINTERNET, Error> session_result_ = std::unexpected(Error{Error::Kind::unavailable, "not set up"});
};

}  // namespace

std::unique_ptr<Client> make_client(Reuse reuse) { return std::make_unique<WinHttpClient>(reuse); }

}  // namespace tarvo::platform::http
