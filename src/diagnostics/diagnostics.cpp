#include "diagnostics/diagnostics.hpp"

#include <chrono>

#include "diagnostics/parsers.hpp"
#include "platform/tools.hpp"

namespace tarvo::diagnostics {

namespace asio = boost::asio;

namespace {

std::string refusal(std::string_view what, std::string_view value) {
  return "Invalid " + std::string(what) + " '" + std::string(value) + "': must not begin with '-' or '/'";
}

asio::awaitable<std::expected<ToolOutput, std::string>> run(platform::ToolCommand cmd, const StopSignal& stop) {
  co_return co_await run_tool(std::move(cmd.program), std::move(cmd.args), stop, std::move(cmd.decode));
}

model::PingResult ping_defaults(const model::PingRequest& req, std::string error) {
  model::PingResult r;
  r.host = req.host;
  r.packets_sent = req.count;
  r.error = std::move(error);
  return r;
}

}  // namespace

asio::awaitable<model::PingResult> ping(model::PingRequest req, StopSignal stop) {
  if (looks_like_option(req.host)) co_return ping_defaults(req, refusal("host", req.host));
  auto out = co_await run(platform::ping_command(req.count, req.host), stop);
  if (!out) co_return ping_defaults(req, out.error());
  if (out->exit_code != 0 && out->stdout_text.empty()) co_return ping_defaults(req, out->stderr_text);
  model::PingResult r = parse_ping_output(out->stdout_text, req.count);
  r.host = req.host;
  co_return r;
}

asio::awaitable<model::TracerouteResult> traceroute(model::TracerouteRequest req, StopSignal stop) {
  model::TracerouteResult failed;
  failed.destination = req.host;
  if (looks_like_option(req.host)) {
    failed.error = refusal("host", req.host);
    co_return failed;
  }
  auto out = co_await run(platform::traceroute_command(req.max_hops, req.host), stop);
  if (!out) {
    failed.error = out.error();
    co_return failed;
  }
  co_return parse_traceroute_output(out->stdout_text, req.host);
}

asio::awaitable<model::DnsResult> dns_lookup(model::DnsRequest req, StopSignal stop) {
  model::DnsResult r;
  r.hostname = req.hostname;
  r.record_type = req.record_type;
  auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  if (looks_like_option(req.hostname) || looks_like_option(req.record_type)) {
    r.error = looks_like_option(req.hostname) ? refusal("hostname", req.hostname)
                                              : refusal("record type", req.record_type);
    r.query_time_ms = elapsed_ms();
    co_return r;
  }
  auto out = co_await run(platform::nslookup_command(req.record_type, req.hostname), stop);
  r.query_time_ms = elapsed_ms();
  if (!out) {
    r.error = out.error();
    co_return r;
  }
  r.resolved_ips = parse_nslookup_output(out->stdout_text, req.record_type);
  r.success = !r.resolved_ips.empty();
  if (!r.success) r.error = "No records found";
  co_return r;
}

asio::awaitable<std::optional<model::WifiAnalysis>> analyze_wifi(StopSignal stop) {
  co_return parse_wifi_report(co_await platform::wifi_report(std::move(stop)));
}

}  // namespace tarvo::diagnostics
