// The --listen and --allow-host values, and how the options combine.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "http/tls.hpp"
#include "main/cli_listen.hpp"

using namespace tarvo::app;

namespace {

TEST(ListenOption, AddressAndPortOrWhyNot) {
  struct Case {
    const char* text;
    const char* address;  // null: refused
    int port;             // -1: none given (--port applies)
    const char* why = "";
  } cases[] = {
      {"10.99.0.1", "10.99.0.1", -1},
      {"10.99.0.1:8443", "10.99.0.1", 8443},
      {"10.99.0.1:0", "10.99.0.1", 0},
      {"10.99.0.1:65535", "10.99.0.1", 65535},
      {"0.0.0.0", "0.0.0.0", -1},
      {"0.0.0.0:48082", "0.0.0.0", 48082},
      {"::", "::", -1},
      {"[::]", "::", -1},
      {"[::]:8443", "::", 8443},
      {"fd00::5", "fd00::5", -1},
      {"[FD00::5]:1", "fd00::5", 1},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", -1},
      {"10.99.0.1:65536", nullptr, 0, "not a port"},
      {"10.99.0.1:", nullptr, 0, "not a port"},
      {"10.99.0.1:+80", nullptr, 0, "not a port"},
      {"10.99.0.1: 80", nullptr, 0, "not a port"},
      {"10.99.0.1:0x50", nullptr, 0, "not a port"},
      {"[::]:", nullptr, 0, "not a port"},
      {"[::]8443", nullptr, 0, "not a port"},
      {"[::", nullptr, 0, "closing"},
      {"[10.99.0.1]", nullptr, 0, "IPv6"},
      {"localhost", nullptr, 0, "not an IPv4 or IPv6 address"},
      {"box.example:80", nullptr, 0, "not an IPv4 or IPv6 address"},
      {"10.99.0", nullptr, 0, "not an IPv4 or IPv6 address"},
      {"010.99.0.1", nullptr, 0, "not an IPv4 or IPv6 address"},
      {"", nullptr, 0, "not an IPv4 or IPv6 address"},
      {":80", nullptr, 0, "not an IPv4 or IPv6 address"},
      {"224.0.0.251", nullptr, 0, "multicast"},
      {"ff02::1", nullptr, 0, "multicast"},
      {"255.255.255.255", nullptr, 0, "broadcast"},
  };
  for (const auto& c : cases) {
    auto r = parse_listen_address(c.text);
    if (!c.address) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.why), std::string::npos) << c.text << ": " << r.error();
      EXPECT_NE(r.error().find("--listen"), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->address.to_string(), c.address) << c.text;
    EXPECT_EQ(r->port ? int(*r->port) : -1, c.port) << c.text;
  }
}

TEST(ListenOption, HostNames) {
  for (const char* ok : {"box", "box.example", "Box-1.Example.", "my_box.lan", "a"})
    EXPECT_TRUE(valid_host_name(ok)) << ok;
  for (const char* bad : {"", "box example", "box:80", ".box", "-box", "box..example", "b\xc3\xa9", "box/x", "[::1]"})
    EXPECT_FALSE(valid_host_name(bad)) << bad;
}

// The options parsed together: what lands in Args, and which combinations are usage errors.
TEST(ListenOption, Combinations) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"--listen", "10.99.0.1", "--listen", "[::]:9"}, true},
      {{"--listen", "10.99.0.1", "--allow-host", "box", "--allow-host", "proxy.example"}, true},
      {{"--allow-host", "box"}, false},
      {{"--listen", "10.99.0.1", "--allow-host", "box:80"}, false},
      {{"--listen", "localhost"}, false},
      {{"--listen"}, false},
      {{"--tls-self-signed"}, false},
      {{"--listen", "10.99.0.1", "--tls-cert", "c.pem"}, false},
      {{"--listen", "10.99.0.1", "--tls-key", "k.pem"}, false},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, false},
      {{"--listen", "10.99.0.1", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, tarvo::http::tls_available()},
      {{"--listen", "10.99.0.1", "--tls-self-signed"}, tarvo::http::tls_available()},
      {{"--listen", "10.99.0.1", "--tls-self-signed", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, false},
  };
  for (const auto& c : cases) {
    Args args;
    CLI::App cli;
    add_listen_options(cli, args);
    std::vector<std::string> v = c.argv;
    std::reverse(v.begin(), v.end());
    std::string shown;
    for (const auto& a : c.argv) shown += a + " ";
    bool parsed = true;
    try {
      cli.parse(v);
    } catch (const CLI::ParseError&) {
      parsed = false;
    }
    EXPECT_EQ(parsed, c.ok) << shown;
    if (parsed && c.argv.size() > 1 && c.argv[0] == "--listen" && c.argv[1] == "10.99.0.1") {
      ASSERT_FALSE(args.listen.empty()) << shown;
      EXPECT_EQ(args.listen.front().address.to_string(), "10.99.0.1");
    }
  }
  Args args;
  CLI::App cli;
  add_listen_options(cli, args);
  std::vector<std::string> v = {"--listen", "10.99.0.1", "--listen", "[::]:9", "--allow-host", "Box"};
  std::reverse(v.begin(), v.end());
  cli.parse(v);
  ASSERT_EQ(args.listen.size(), 2u);
  EXPECT_FALSE(args.listen[0].port);
  EXPECT_EQ(*args.listen[1].port, 9);
  EXPECT_TRUE(args.listen[1].address.is_v6());
  EXPECT_EQ(args.allow_hosts, std::vector<std::string>{"Box"});
}

}  // namespace
