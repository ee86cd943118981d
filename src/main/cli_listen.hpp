// Command-line options of the LAN listeners: addresses, Host names, TLS.
#pragma once
#include <CLI/CLI.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "main/startup.hpp"

namespace tarvo::app {

// "ADDR" or "ADDR:PORT": an IPv4 address, "[v6]" or "[v6]:PORT", or a bare IPv6
// address (no port). The message says why a value is refused.
std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text);

// A --allow-host value: a host name (letters, digits, '-', '.', '_'), no port.
bool valid_host_name(std::string_view name);

void add_listen_options(CLI::App& cli, Args& args);

}  // namespace tarvo::app
