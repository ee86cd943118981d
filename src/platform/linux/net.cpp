#include "platform/net.hpp"

#include <boost/asio/socket_base.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarvo::platform {

std::optional<std::string> reverse_name(const boost::asio::ip::address_v4& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = 0;
  auto bytes = addr.to_bytes();
  std::memcpy(&sa.sin_addr, bytes.data(), bytes.size());
  char host[1024] = {};
  char serv[32] = {};
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, serv, sizeof serv,
                       NI_NAMEREQD | NI_NUMERICSERV);
  if (rc != 0) return std::nullopt;
  return std::string(host);
}

std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host,
                                                                                     std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(std::system_category().message(errno));
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::vector<boost::asio::ip::tcp::endpoint> eps;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    ep.resize(a->ai_addrlen);
    eps.push_back(ep);
  }
  ::freeaddrinfo(res);
  if (eps.empty()) return std::unexpected(std::string(::gai_strerror(EAI_NONAME)));
  return eps;
}

PeerState peek_peer(boost::asio::ip::tcp::socket::native_handle_type socket) {
  char c;
  ssize_t n = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return PeerState::data;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return PeerState::quiet;
  return PeerState::closed;
}

void set_exclusive_address(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // Linux never lets a second listener onto an address in LISTEN state, with or
  // without this option; it only lets a restart bind past TIME_WAIT.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace tarvo::platform
