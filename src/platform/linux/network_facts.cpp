// Network facts on Linux: the default route, its interface's address, the
// resolvers and, on a wireless interface, what `iw` reports about the link.
#include "platform/network_facts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tarvo::platform {
namespace {

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ipv4_text(const sockaddr* sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  return buf;
}

void fill_interface_address(const std::string& iface, NetworkFacts& f) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (auto* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || iface != p->ifa_name) continue;
    f.local_ip = ipv4_text(p->ifa_addr);
    if (p->ifa_netmask) f.subnet_mask = ipv4_text(p->ifa_netmask);
    break;
  }
  freeifaddrs(list);
}

// Runs a tool found on PATH and returns its standard output, or nothing when it
// could not start or did not exit 0. Standard error is discarded.
std::optional<std::string> run_capture(std::vector<std::string> argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      if (out.size() < (1u << 20)) out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void fill_wifi(const std::string& iface, NetworkFacts& f) {
  std::error_code ec;
  if (!std::filesystem::exists("/sys/class/net/" + iface + "/wireless", ec)) return;
  f.is_wifi = true;
  auto out = run_capture({"iw", "dev", iface, "link"});
  if (!out) return;
  auto link = parse_iw_link(*out);
  f.ssid = link.ssid;
  f.bssid = link.bssid;
  f.signal_dbm = link.signal_dbm;
}

}  // namespace

NetworkFacts read_network_facts() {
  NetworkFacts f;
  if (auto table = read_file("/proc/net/route")) {
    if (auto route = parse_default_route(*table)) {
      f.gateway_ip = route->gateway;
      fill_interface_address(route->interface, f);
      fill_wifi(route->interface, f);
    }
  }
  if (auto conf = read_file("/etc/resolv.conf")) {
    auto upstream = read_file("/run/systemd/resolve/resolv.conf");
    std::optional<std::string_view> up;
    if (upstream) up = *upstream;
    f.dns_servers = resolve_dns_servers(*conf, up);
  }
  return f;
}

}  // namespace tarvo::platform
