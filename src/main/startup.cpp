#include "main/startup.hpp"

#include <boost/asio.hpp>

#include "access/access.hpp"
#include <fmt/format.h>

#include "autoscan/manager.hpp"
#include "cloud/client.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "main/app_state.hpp"
#include "main/listeners.hpp"
#include "main/routes.hpp"
#include "main/vendor_relookup.hpp"
#include "notify/sinks.hpp"
#include "platform/error_text.hpp"
#include "platform/net.hpp"
#include "scanner/scanner.hpp"
#include "speedtest/speed_tester.hpp"

namespace tarvo::app {

namespace asio = boost::asio;

namespace {

// Holds its own references: the check outlives nothing it needs.
asio::awaitable<void> restore_in_background(std::shared_ptr<db::Database> db, std::shared_ptr<cloud::CloudClient> cloud) {
  co_await cloud::restore_cloud_session(*db, *cloud);
}

}  // namespace

asio::awaitable<std::string> run_service(Args args) {
  log::info("", "Starting Tarvo Service on port {}", args.port);

  auto db = db::open_database(args.database);
  if (!db) co_return db.error().message;

  auto state = std::make_shared<AppState>();
  state->db = *db;

  scanner::ScanOptions scan_options;
  scan_options.neighbour_evidence = args.silent_hosts;
  scan_options.concurrency = args.scan_concurrency;
  scan_options.whole_subnet = args.whole_subnet;
  scan_options.friendly_names = args.friendly_names;
  fingerprint::VendorTables vendors;
  vendors.set_registry(args.vendor_table != "fixed");
  vendors.set_user_table(args.vendor_file);
  state->scanner = std::make_shared<scanner::Scanner>(scan_options, std::move(vendors));
  state->speed_tester = std::make_shared<speedtest::SpeedTester>(speedtest::SpeedTester::from_environment());
  // The auto-scan loop runs for the life of the process.
  state->auto_scan = std::make_shared<autoscan::AutoScanManager>(state->db, state->scanner);
  state->auto_scan->set_departure_misses(args.departure_misses);
  auto loop_ex = co_await asio::this_coro::executor;
  state->auto_scan->start_auto_scan_loop(loop_ex);
  // Notification sinks read what the cycles store; they start after the store is open.
  if (args.notify.any()) state->notify_sinks = notify::start_sinks(state->db, args.notify, loop_ex);
  auto cloud_url = cloud::cloud_base_url_from_env();
  if (!cloud_url) co_return cloud_url.error();
  auto cloud_client = cloud::create_cloud_client(std::move(*cloud_url));
  if (!cloud_client) co_return cloud_client.error();
  state->cloud = std::move(*cloud_client);
  // Tokens are kept protected in the database: those of a sign-in and every renewal.
  state->cloud->set_token_store(cloud::CloudClient::TokenStore{
      [db = state->db](const std::string& access, const std::string& refresh) {
        (void)db->save_cloud_auth(access, refresh);
      },
      [db = state->db] { (void)db->clear_cloud_auth(); }});
  state->cloud_sync_enabled.set(state->db->get_sync_enabled());

  if (args.lan_access) {
    access::ThrottleConfig throttle;
    throttle.base_wait = args.signin_base_wait;
    state->access = std::make_shared<access::Access>(state->db, throttle);
    if (auto ok = state->access->store().ensure_schema(); !ok) co_return ok.error().message;
    (void)state->access->store().delete_sessions_expired_before(core::now_text());
  }

  auto origins = std::make_shared<http::OriginPolicy>();
  for (const auto& o : args.allow_origins)
    if (auto ok = origins->allow(o); !ok) co_return ok.error();  // checked on the command line already
  auto router = build_router(state, args.dashboard, std::move(origins));

  auto ex = co_await asio::this_coro::executor;
  // The sign-in in front of every --listen address.
  http::AccessGate lan_gate;
  if (state->access)
    lan_gate = [a = state->access](http::Request& req, const http::ClientInfo& c) { return a->gate(req, c); };
  auto listeners = bind_listeners(ex, args, std::move(lan_gate));
  if (!listeners) co_return listeners.error();
  // Devices stored by an older table, or before the user's file, are named now,
  // once this process is the one serving the database.
  start_stored_vendor_relookup(state->db, std::shared_ptr<const fingerprint::VendorTables>(
                                              state->scanner, &state->scanner->vendors()));
  // The stored sign-in is checked while the API already serves: a cloud that is
  // slow or never answers would otherwise keep the desktop from the service for
  // up to two request limits. Until the check ends, the cloud status reads signed out.
  asio::co_spawn(loop_ex, restore_in_background(state->db, state->cloud), asio::detached);

  auto& first = listeners->front();
  boost::system::error_code ec;
  const auto loopback_port = first.acceptor.local_endpoint(ec).port();
  // The start-up report comes before the listening line, so whoever waits for
  // that line (the desktop, a script, the tests) has all of it.
  bool plain_lan = false;
  for (const auto& l : *listeners) {
    if (!l.policy) continue;
    log::info("", "Also listening on {} (every request needs a sign-in)", l.url);
    plain_lan = plain_lan || !l.policy->tls;
  }
  if (plain_lan)
    log::warn("", "The --listen addresses speak plain HTTP: the password and the session cookie cross the "
                  "network in clear ({})",
              http::tls_available() ? "--tls-self-signed or --tls-cert and --tls-key give HTTPS"
                                    : "this build has no TLS");
  if (args.silent_hosts || args.scan_concurrency != 1 || args.departure_misses != 1 || args.whole_subnet)
    log::info("", "Discovery options: silent hosts {}, scan concurrency {}, departure after {} missed cycles, "
              "whole subnet {}",
              args.silent_hosts ? "on" : "off", args.scan_concurrency, args.departure_misses,
              args.whole_subnet ? "on" : "off");
  if (args.friendly_names) log::info("", "Friendly names: on (mDNS instance names, UPnP descriptions)");
  log::info("", "Tarvo Service listening on http://127.0.0.1:{}", loopback_port);
  // The port the listener got, so port 0 gives an address that opens.
  if (args.dashboard) log::info("", "Dashboard: http://127.0.0.1:{}/", loopback_port);
  // One set of connection caps across every listener.
  auto server = std::make_shared<http::Server>(router, http::ServerLimits{}, std::move(args.connection_executors));
  for (std::size_t i = 1; i < listeners->size(); ++i)
    asio::co_spawn(ex, [server, l = std::move((*listeners)[i])]() mutable -> asio::awaitable<void> {
      co_await server->serve(std::move(l.acceptor), l.policy);
    }, asio::detached);
  co_await server->serve(std::move(first.acceptor), first.policy);
  co_return std::string("server stopped");
}

}  // namespace tarvo::app
