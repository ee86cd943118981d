// The WinHTTP client: the system's TLS and certificate store, the user's and the
// system's proxy settings (automatic proxy, PAC included), no redirects, and one
// time limit for the whole transfer.
//
// WinHTTP's own time limits are per phase and per packet: a reply trickling in a
// byte at a time never trips them. So the session is asynchronous and each step
// is awaited here against the transfer's deadline; when it passes, the request
// handle is closed (which cancels what is under way) and the caller gets its
// answer at once. What WinHTTP still holds of the request (buffers, the callback's
// state) lives until WinHTTP reports the handle closed.
#include "platform/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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
  HINTERNET release() { return std::exchange(h, nullptr); }
};

std::string winhttp_error(DWORD code) {
  return platform::windows::error_text(code, GetModuleHandleW(L"winhttp.dll"));
}

Error transfer_error(const char* step, DWORD code) {
  return Error{Error::Kind::transfer, std::string(step) + ": " + winhttp_error(code)};
}

Error transfer_error(const char* step) { return transfer_error(step, GetLastError()); }

// Time left before the transfer's deadline, at least 1 ms; 0 (no time-out) when none.
int remaining_ms(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

const Error kTimeLimit{Error::Kind::timed_out, "the time limit passed"};

// The deadline of one wait for the peer: the transfer's, or sooner when a
// stall time is set (nothing arriving for that long ends the transfer).
std::optional<Clock::time_point> wait_deadline(const std::optional<Clock::time_point>& deadline, long stall_ms) {
  if (stall_ms <= 0) return deadline;
  auto stall = Clock::now() + std::chrono::milliseconds(stall_ms);
  return deadline && *deadline < stall ? deadline : std::optional(stall);
}

// Windows reports its own time-outs as 12002; Wine's WinHTTP as WSAETIMEDOUT.
bool is_time_out(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// What one request shares with WinHTTP's callbacks. The callbacks own a
// reference, given up when the request handle is reported closed; the handles
// under the request (its connection, a session of its own) are closed then.
struct Transfer {
  std::mutex m;
  std::condition_variable cv;
  DWORD completed = 0;  // the completion awaited, once it came (0 while waiting)
  DWORD error = 0;      // for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;      // for WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE and _READ_COMPLETE
  std::string body;     // sent with the request: WinHTTP reads it after the call returns
  std::array<char, 65536> buf;
  HINTERNET connection = nullptr;
  HINTERNET own_session = nullptr;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_len) {
  auto* owner = reinterpret_cast<std::shared_ptr<Transfer>*>(context);
  if (!owner) return;
  Transfer& t = **owner;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    if (t.connection) WinHttpCloseHandle(t.connection);
    if (t.own_session) WinHttpCloseHandle(t.own_session);
    delete owner;
    return;
  }
  {
    std::lock_guard lock(t.m);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: t.bytes = info ? *static_cast<DWORD*>(info) : 0; break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: t.bytes = info_len; break;
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE: t.bytes = info ? *static_cast<DWORD*>(info) : 0; break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        t.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      default: return;  // progress only
    }
    t.completed = status;
  }
  t.cv.notify_all();
}

bool passed(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// One asynchronous step: starts it with `call` and waits for its completion
// until the deadline. The failed call's or the reported error's code, or
// WAIT_TIMEOUT.
//
// The clock is read before and after as well: a step may complete inside its
// call, and then its wait would not look at the clock.
template <class Call>
DWORD step(Transfer& t, const std::optional<Clock::time_point>& deadline, Call call) {
  if (passed(deadline)) return WAIT_TIMEOUT;
  {
    std::lock_guard lock(t.m);
    t.completed = t.error = t.bytes = 0;
  }
  if (!call()) return GetLastError();
  std::unique_lock lock(t.m);
  auto done = [&] { return t.completed != 0; };
  if (deadline) {
    if (!t.cv.wait_until(lock, *deadline, done) || passed(deadline)) return WAIT_TIMEOUT;
  } else {
    t.cv.wait(lock, done);
  }
  return t.completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR ? (t.error ? t.error : ERROR_WINHTTP_INTERNAL_ERROR)
                                                              : ERROR_SUCCESS;
}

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

    std::string header_text;
    for (const auto& line : req.headers) header_text += line + "\r\n";
    auto wheaders = platform::windows::widen(header_text);
    if (!wheaders) return std::unexpected(Error{Error::Kind::transfer, "a header is not valid UTF-8"});
    if (req.body.size() > 0xFFFFFFFFu) return std::unexpected(Error{Error::Kind::transfer, "the body is too large"});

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
    if (deadline || req.stall_ms > 0) {
      // Resolution and the whole-transfer limit as before; connecting, each send
      // and each receive also end at the stall time.
      int ms = remaining_ms(deadline);
      int per_step = req.stall_ms > 0 ? static_cast<int>(std::min<long>(req.stall_ms, ms ? ms : req.stall_ms)) : ms;
      WinHttpSetTimeouts(request.h, ms, per_step, per_step, per_step);
    }

    // From here the callbacks own the transfer's state and the handles under the
    // request; the request handle is closed on every way out of this call.
    auto transfer = std::make_shared<Transfer>();
    Transfer& t = *transfer;
    auto* owner = new std::shared_ptr<Transfer>(transfer);
    const auto context = reinterpret_cast<DWORD_PTR>(owner);
    if (WinHttpSetStatusCallback(request.h, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context),
                          sizeof context)) {
      Error e = transfer_error("cannot watch the request");
      WinHttpSetStatusCallback(request.h, nullptr, 0, 0);
      delete owner;
      return std::unexpected(e);
    }
    t.connection = connection.release();
    t.own_session = own_session.release();
    const HINTERNET h = request.h;

    auto failed = [&](const char* what, DWORD code) {
      if (code == WAIT_TIMEOUT && !passed(deadline))
        return std::unexpected(Error{Error::Kind::timed_out, "nothing arrived for " + std::to_string(req.stall_ms) + " ms"});
      if (code == WAIT_TIMEOUT) return std::unexpected(kTimeLimit);
      Error e = transfer_error(what, code);
      if (is_time_out(code)) e.kind = Error::Kind::timed_out;
      return std::unexpected(e);
    };
    // Waits for the peer's bytes: each may last the stall time at most.
    auto awaited = [&](auto call) { return step(t, wait_deadline(deadline, req.stall_ms), call); };

    if (post) t.body.assign(req.body);
    const DWORD body_len = post ? static_cast<DWORD>(t.body.size()) : 0;
    // With a stall time the body goes out in pieces after the head, each a wait of
    // its own: a peer that stops taking it is seen at the stall time, one that
    // takes it slowly is not cut. (Wine's WinHTTP also reports the head sent only
    // with the reply, so that wait too must end at the stall time.)
    const bool pieces = req.stall_ms > 0;
    void* body = body_len && !pieces ? t.body.data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD with_head = pieces ? 0 : body_len;
    auto send = [&] {
      return WinHttpSendRequest(h, wheaders->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wheaders->c_str(),
                                wheaders->empty() ? 0 : static_cast<DWORD>(-1L), body, with_head, body_len, context);
    };
    DWORD rc = pieces ? awaited(send) : step(t, deadline, send);
    if (rc != ERROR_SUCCESS) return failed("cannot send the request", rc);
    for (DWORD sent = with_head; sent < body_len;) {
      const DWORD n = std::min<DWORD>(body_len - sent, 64 * 1024);
      rc = awaited([&] { return WinHttpWriteData(h, t.body.data() + sent, n, nullptr); });
      if (rc != ERROR_SUCCESS) return failed("cannot send the request", rc);
      sent += n;
    }
    rc = awaited([&] { return WinHttpReceiveResponse(h, nullptr); });
    if (rc != ERROR_SUCCESS) return failed("no reply", rc);

    Reply reply;
    reply.headers_at = Clock::now();  // WinHTTP has already passed over any 1xx replies
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(transfer_error("no status in the reply"));
    reply.status = static_cast<long>(status);
    {
      wchar_t value[64];
      DWORD bytes = sizeof value;
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, value, &bytes,
                              WINHTTP_NO_HEADER_INDEX))
        reply.retry_after = platform::windows::narrow(std::wstring_view(value, bytes / sizeof(wchar_t)));
    }
    if (req.body_use == BodyUse::stop_at_head) return reply;

    auto bytes = [&t] {
      std::lock_guard lock(t.m);
      return t.bytes;
    };
    // Each read asks for no more than has arrived: a read for more may be served
    // inside the call until it is filled (Wine's WinHTTP does so), and the limit
    // could not cut a reply that trickles in.
    for (;;) {
      rc = awaited([&] { return WinHttpQueryDataAvailable(h, nullptr); });
      if (rc != ERROR_SUCCESS) return failed("reading the reply failed", rc);
      const DWORD ready = std::min<DWORD>(bytes(), static_cast<DWORD>(t.buf.size()));
      if (ready == 0) break;
      rc = awaited([&] { return WinHttpReadData(h, t.buf.data(), ready, nullptr); });
      if (rc != ERROR_SUCCESS) return failed("reading the reply failed", rc);
      const DWORD got = bytes();
      if (got == 0) break;
      if (req.body_use == BodyUse::keep) {
        if (reply.body.size() + got > req.max_body)
          return std::unexpected(Error{Error::Kind::too_large, "larger than the limit"});
        reply.body.append(t.buf.data(), got);
      }
      reply.body_bytes += got;
    }
    return reply;
  }

 private:
  static std::expected<HINTERNET, Error> open_session(const std::string& user_agent) {
    std::wstring agent = platform::windows::widen(user_agent).value_or(L"");
    const wchar_t* name = agent.empty() ? nullptr : agent.c_str();
    // The proxy a browser would use (the user's settings, automatic detection and
    // PAC scripts); Windows before 8.1 knows only the proxy set for WinHTTP itself.
    HINTERNET s = WinHttpOpen(name, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s && GetLastError() == ERROR_INVALID_PARAMETER)
      s = WinHttpOpen(name, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                      WINHTTP_FLAG_ASYNC);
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
