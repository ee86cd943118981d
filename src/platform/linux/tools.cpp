// Linux: iputils ping, traceroute, bind's nslookup, and nmcli or iw for Wi-Fi.
#include "platform/tools.hpp"

#include <utility>

#include "platform/linux/parsers/wifi_report.hpp"

namespace tarvo::platform {

ToolCommand ping_command(std::uint32_t count, std::string_view host) {
  return {"ping", {"-c", std::to_string(count), "-W", "1", std::string(host)}};
}

ToolCommand traceroute_command(std::uint32_t max_hops, std::string_view host) {
  return {"traceroute", {"-m", std::to_string(max_hops), "-w", "2", std::string(host)}};
}

ToolCommand nslookup_command(std::string_view record_type, std::string_view name) {
  // bind's nslookup reads "-type A" as an unknown option and two names, so the
  // option and its value travel as one argument.
  return {"nslookup", {"-type=" + std::string(record_type), std::string(name)}};
}

namespace {

// A stopped run ends the sequence: its client is gone, and a later tool would
// only be started to be ended again.
bool stopped(const ProcessResult& r) { return !r && r.error().kind == ProcessFailure::stopped; }

// iw's interface names go on its command line: one that reads as an option is skipped.
bool reads_as_option(std::string_view v) { return !v.empty() && (v.front() == '-' || v.front() == '/'); }

}  // namespace

boost::asio::awaitable<std::string> wifi_report(ProcessStop stop) {
  auto run = [&stop](ToolCommand c) { return run_process(std::move(c.program), std::move(c.args), stop); };
  // NetworkManager knows the network in use when it runs; otherwise ask iw for
  // each wireless interface's link.
  auto nm = co_await run(nmcli_wifi_command());
  if (nm) {
    std::string report = nmcli_wifi_report(nm->stdout_text);
    if (!report.empty()) co_return report;
  } else if (stopped(nm)) {
    co_return std::string{};
  }
  auto dev = co_await run(iw_dev_command());
  if (!dev) co_return std::string{};
  std::string report;
  for (const auto& iface : iw_interfaces(dev->stdout_text)) {
    if (reads_as_option(iface)) continue;
    auto link = co_await run(iw_link_command(iface));
    if (stopped(link)) co_return std::string{};
    if (link) report += iw_link_report(link->stdout_text);
  }
  co_return report;
}

}  // namespace tarvo::platform
