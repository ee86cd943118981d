// Process entry: command line, start-up sequence, then serve until ended from outside.
#include <CLI/CLI.hpp>
#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "http/origin.hpp"
#include "http/server.hpp"
#include "main/cli_usage.hpp"
#include "main/cli_names.hpp"
#include "main/cli_vendor.hpp"
#include "main/cli_access.hpp"
#include "main/cli_listen.hpp"
#include "main/startup.hpp"
#include "notify/sinks.hpp"
#include "platform/console.hpp"
#include "scanner/scanner.hpp"
#include "scanner/sweep_plan.hpp"

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kMaxDepartureMisses = 1000;

unsigned worker_count() {
  if (const char* v = std::getenv("TARVO_WORKER_THREADS"); v && *v) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end && *end == '\0' && n > 0 && n <= 1024) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

// Names SQLite gives a database that lives only as long as the connection, as a
// path (":memory:") or as a URI (no path, the ":memory:" path, or mode=memory).
bool lost_at_exit(std::string_view v) {
  if (v == ":memory:") return true;
  if (!v.starts_with("file:")) return false;
  const auto query = v.find_first_of("?#");
  const auto path = v.substr(5, query == std::string_view::npos ? std::string_view::npos : query - 5);
  if (path.empty() || path == ":memory:") return true;
  return query != std::string_view::npos && v[query] == '?' &&
         (v.find("?mode=memory") != std::string_view::npos || v.find("&mode=memory") != std::string_view::npos);
}

// Numbers are decimal digits only: the option parser's own integer reading takes
// "0x1F90" as hex, "010" as octal and skips white space, so the text is read here.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t min, std::uint32_t max) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  if (v < min) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto v = parse_decimal(text, 0, 65535);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

CLI::Validator decimal_between(std::uint32_t min, std::uint32_t max) {
  return CLI::Validator(
      [min, max](std::string& v) {
        return parse_decimal(v, min, max) ? std::string()
                                          : fmt::format("not a number from {} to {}: '{}'", min, max, v);
      },
      "");
}

[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::cerr << "Error: " << message << std::endl;
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  tarvo::log::init(tarvo::platform::prepare_console());

  tarvo::app::Args args;
  CLI::App cli{"Tarvo Desktop Network Scanner Service", "tarvo-service"};
  std::string port_text = std::to_string(args.port);
  cli.add_option("-p,--port", port_text, "Port to listen on")
      ->type_name("PORT")
      ->capture_default_str()
      ->check(decimal_between(0, 65535));
  cli.add_option("-d,--database", args.database, "Database path")
      ->type_name("DATABASE")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& v) {
            // SQLite takes an empty name for a temporary database, deleted at exit.
            if (v.empty()) return std::string("an empty path (a database that would be lost at exit)");
            if (lost_at_exit(v)) return "'" + v + "' (a database that would be lost at exit)";
            return std::string();
          },
          ""));
  tarvo::app::add_version_option(cli);
  // Discovery options: each off by default, so the plain scan stays what it is.
  cli.add_flag("--silent-hosts", args.silent_hosts,
               "Also count a swept address live when the neighbour table holds its entry at the end of the "
               "attempt: finds hosts that drop port 80 (always so on Windows)");
  std::string concurrency_text = std::to_string(args.scan_concurrency);
  cli.add_option("--scan-concurrency", concurrency_text,
                 fmt::format("Connection attempts of a scan in flight at once, 1 to {} (1: one at a time; "
                             "at most {} started per second, {} hosts probed at once)",
                             tarvo::scanner::kMaxConcurrency, 1000000 / tarvo::scanner::kAttemptSpacing.count(),
                             tarvo::scanner::kMaxHostsAtOnce))
      ->type_name("N")
      ->capture_default_str()
      ->check(decimal_between(1, tarvo::scanner::kMaxConcurrency));
  std::string misses_text = std::to_string(args.departure_misses);
  cli.add_option("--departure-misses", misses_text,
                 fmt::format("Monitoring cycles in a row a device must be missed before it has left, 1 to {} "
                             "(1: the first miss)",
                             kMaxDepartureMisses))
      ->type_name("N")
      ->capture_default_str()
      ->check(decimal_between(1, kMaxDepartureMisses));
  cli.add_flag("--whole-subnet", args.whole_subnet,
               fmt::format("Sweep every host address of the local subnet as its mask gives it, up to a /{} "
                           "(4,094 addresses; a wider mask: the /{} around the local address), instead of the "
                           "/24 around the local address",
                           tarvo::scanner::kWidestSweptPrefix, tarvo::scanner::kWidestSweptPrefix));
  tarvo::app::add_names_options(cli, args);
  cli.add_flag("--dashboard", args.dashboard,
               "Serve the web dashboard at http://127.0.0.1:PORT/ (and the read-only routes its pages read)");
  cli.add_option("--allow-origin", args.allow_origins,
                 "Also let browser pages of ORIGIN (scheme://host[:port], or null) use the API; repeatable. "
                 "Pages of this machine (localhost, *.localhost, 127.0.0.0/8, [::1]) always may, all "
                 "others are refused; '*' lets every origin in")
      ->type_name("ORIGIN")
      ->allow_extra_args(false)
      ->check(tarvo::app::checked_by([](const std::string& v) { return tarvo::http::OriginPolicy().allow(v); }));
  tarvo::app::add_listen_options(cli, args);
  // Notification options: no sink unless one is named.
  tarvo::notify::Options notify_options;
  // Sinks are repeatable; each value names one destination.
  auto add_sinks = [&cli](const char* name, std::vector<std::string>& into, const char* value, const char* help) {
    cli.add_option(name, into, help)->type_name(value)->take_all();
  };
  add_sinks("--webhook", notify_options.webhooks, "URL",
            "POST a JSON message to URL for every device joining, leaving or new on the network "
            "(repeatable; https, or http to a loopback or private-range address)");
  add_sinks("--ntfy", notify_options.ntfy, "URL",
            "Publish a plain-text message with a title to an ntfy topic URL for the same changes "
            "(repeatable; same URL rule as --webhook)");
  add_sinks("--webhook-url-file", notify_options.webhook_url_files, "FILE",
            "Like --webhook, the URL read from the file's first line: for a URL holding a token, "
            "kept out of the process list (repeatable)");
  add_sinks("--ntfy-url-file", notify_options.ntfy_url_files, "FILE",
            "Like --ntfy, the topic URL read from the file's first line (repeatable)");
  cli.add_option("--webhook-secret-file", notify_options.webhook_secret_file,
                 "Sign every webhook body: header X-Tarvo-Signature: sha256=<hex HMAC-SHA256 of the body> "
                 "keyed with the file's first line")
      ->type_name("FILE");
  cli.add_option("--mqtt", notify_options.mqtt_url,
                 "Publish the changes to an MQTT broker, with Home Assistant discovery: "
                 "mqtt://[user@]host[:port] (plain only to a loopback or private-range address) or mqtts://")
      ->type_name("URL");
  cli.add_option("--mqtt-password-file", notify_options.mqtt_password_file,
                 "The MQTT user's password, read from the file's first line")
      ->type_name("FILE");
  cli.add_option("--mqtt-ca-file", notify_options.mqtt_ca_file,
#ifdef _WIN32
                 "CA certificates (PEM) to check an mqtts:// broker with (needed: this program does not read "
                 "Windows' certificate store)")
#else
                 "CA certificates (PEM) to check an mqtts:// broker with, in place of the system's")
#endif
      ->type_name("FILE");
  cli.add_option("--mqtt-discovery-prefix", notify_options.topics.discovery_prefix,
                 "Home Assistant's discovery prefix")
      ->type_name("PREFIX")
      ->capture_default_str();
  cli.add_option("--mqtt-topic-prefix", notify_options.topics.base,
                 "Prefix of this service's topics: <prefix>/status, <prefix>/events, <prefix>/device/<id>/state")
      ->type_name("PREFIX")
      ->capture_default_str();
  std::string max_age_text = std::to_string(notify_options.max_age_hours);
  cli.add_option("--notify-max-age", max_age_text,
                 "Hours after which an undelivered message is dropped, 1 to 8760")
      ->type_name("HOURS")
      ->capture_default_str()
      ->check(decimal_between(1, 8760));
  std::string retry_max_text = std::to_string(notify_options.retry_max_seconds);
  cli.add_option("--notify-retry-max", retry_max_text,
                 "Longest wait between delivery attempts in seconds (from 1 s, doubling), 1 to 3600")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(decimal_between(1, 3600));
  tarvo::app::add_vendor_options(cli, args);
  tarvo::app::add_access_options(cli, args);
  // UTF-8 whatever the system's code page: a database path reaches SQLite as it was typed.
  std::vector<std::string> arg_text = tarvo::platform::utf8_arguments(argc, argv);
  std::vector<const char*> arg_ptrs;
  for (const auto& a : arg_text) arg_ptrs.push_back(a.c_str());
  try {
    cli.parse(static_cast<int>(arg_ptrs.size()), arg_ptrs.data());
    args.port = *parse_port(port_text);
    args.scan_concurrency = *parse_decimal(concurrency_text, 1, tarvo::scanner::kMaxConcurrency);
    args.departure_misses = *parse_decimal(misses_text, 1, kMaxDepartureMisses);
    notify_options.max_age_hours = *parse_decimal(max_age_text, 1, 8760);
    notify_options.retry_max_seconds = *parse_decimal(retry_max_text, 1, 3600);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return tarvo::app::report_usage_error(std::cerr, tarvo::app::describe_usage_error(cli, e));
  }
  if (auto notify = tarvo::notify::load_config(notify_options, tarvo::notify::mqtt_available(),
                                               tarvo::notify::mqtt_tls_available());
      !notify) {
    return tarvo::app::report_usage_error(std::cerr, notify.error());
  } else {
    args.notify = std::move(*notify);
  }

  if (auto status = tarvo::app::run_access_command(args)) return *status;

  // One single-threaded io_context per worker: a connection stays on one thread,
  // so it needs no strand and the threads share no run queue.
  unsigned n = worker_count();
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < n; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    args.connection_executors.push_back(contexts.back()->get_executor());
  }
  asio::co_spawn(
      *contexts.front(), tarvo::app::run_service(args),
      [](std::exception_ptr ep, std::string failure) {
        if (ep) {
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            fatal(e.what());
          }
        }
        if (!failure.empty()) fatal(failure);
      });

  // The other contexts have no work until connections arrive; keep them running.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < n; ++i) {
    keep.push_back(asio::make_work_guard(*contexts[i]));
    workers.emplace_back([ctx = contexts[i].get()] { ctx->run(); });
  }
  contexts.front()->run();
  keep.clear();
  for (auto& t : workers) t.join();
  return 0;
}
