#include "platform/net.hpp"

#include <boost/asio/detail/socket_option.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace tarvo::platform {

namespace {

std::string utf8_of(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_of(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return out;
}

// The system's text for a Winsock error, without the trailing line break.
std::string winsock_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? utf8_of(buf) : "error " + std::to_string(code);
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> reverse_name(const boost::asio::ip::address_v4& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  auto bytes = addr.to_bytes();
  std::memcpy(&sa.sin_addr, bytes.data(), bytes.size());
  wchar_t host[NI_MAXHOST] = {};
  int rc = ::GetNameInfoW(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, NI_MAXHOST, nullptr, 0,
                          NI_NAMEREQD);
  if (rc != 0) return std::nullopt;
  return utf8_of(host);
}

std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host,
                                                                                     std::uint16_t port) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  std::wstring name = wide_of(host);
  std::wstring service = std::to_wstring(port);
  int rc = ::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return std::unexpected(winsock_text(rc));
  std::vector<boost::asio::ip::tcp::endpoint> eps;
  for (ADDRINFOW* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    ep.resize(a->ai_addrlen);
    eps.push_back(ep);
  }
  ::FreeAddrInfoW(res);
  if (eps.empty()) return std::unexpected(winsock_text(WSAHOST_NOT_FOUND));
  return eps;
}

PeerState peek_peer(boost::asio::ip::tcp::socket::native_handle_type socket) {
  // Windows sockets have no per-call non-blocking flag: ask first whether a
  // read would return at once (bytes waiting, or the hang-up itself).
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval now{0, 0};
  int ready = ::select(0, &readable, nullptr, nullptr, &now);
  if (ready == 0) return PeerState::quiet;
  if (ready == SOCKET_ERROR) return PeerState::closed;
  char c;
  int n = ::recv(socket, &c, 1, MSG_PEEK);
  if (n > 0) return PeerState::data;
  return PeerState::closed;
}

void set_exclusive_address(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // Set before bind; SO_REUSEADDR stays off (the two cannot be combined).
  acceptor.set_option(boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
}

}  // namespace tarvo::platform
