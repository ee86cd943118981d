// The notification options as given on the command line, checked.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/message.hpp"

namespace tarvo::notify {

// What the command line names; files are still paths here.
struct Options {
  std::vector<std::string> webhooks;
  std::vector<std::string> ntfy;
  std::vector<std::string> webhook_url_files;  // each holds one URL on its first line
  std::vector<std::string> ntfy_url_files;
  std::string webhook_secret_file;
  std::string mqtt_url;
  std::string mqtt_password_file;
  std::string mqtt_ca_file;
  Topics topics;
  std::uint32_t max_age_hours = 24;
  std::uint32_t retry_max_seconds = 60;
};

struct MqttTarget {
  bool tls = false;
  std::string host;
  std::uint16_t port = 1883;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string ca_file;  // empty: the system's CA certificates
};

// The options with their files read, ready to build the sinks from.
struct Config {
  std::vector<std::string> webhooks;
  std::vector<std::string> ntfy;
  std::optional<std::string> webhook_secret;
  std::optional<MqttTarget> mqtt;
  Topics topics;
  std::chrono::seconds max_age{std::chrono::hours(24)};
  std::chrono::milliseconds retry_cap{std::chrono::seconds(60)};
  bool any() const { return !webhooks.empty() || !ntfy.empty() || mqtt.has_value(); }
};

// Whether a host may be reached without TLS: a loopback or private-range address
// literal (IPv4 127/8, 10/8, 172.16/12, 192.168/16; IPv6 ::1, fc00::/7) or "localhost".
bool plain_text_host_allowed(std::string_view host);

// A webhook URL: https to any host, or http to a host plain_text_host_allowed
// takes. The error says why not.
std::expected<void, std::string> check_webhook_url(std::string_view url);

// mqtt://[user@]host[:port] (1883) or mqtts:// (8883); plain mqtt only to a host
// plain_text_host_allowed takes, since the password would cross the wire as is.
// A password in the URL is refused: it comes from a file.
std::expected<MqttTarget, std::string> parse_mqtt_url(std::string_view url, bool tls_available);

// What the log shows of a URL: scheme, host and port, and "(path hidden)" when
// it has a path, query or fragment (where webhook tokens live).
std::string url_for_log(std::string_view url);

// Checks every option and reads the secret files; the error is a usage error's text.
std::expected<Config, std::string> load_config(const Options& o, bool mqtt_available, bool mqtt_tls_available);

}  // namespace tarvo::notify
