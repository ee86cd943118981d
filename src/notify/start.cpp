#include <boost/asio.hpp>

#include "core/log.hpp"
#include "notify/sinks.hpp"

namespace tarvo::notify {

std::shared_ptr<RunningSinks> start_sinks(std::shared_ptr<db::Database> db, const Config& config,
                                          const boost::asio::any_io_executor& ex) {
  auto running = std::make_shared<RunningSinks>();
  std::vector<std::shared_ptr<Sink>> sinks;
  for (const auto& url : config.webhooks) sinks.push_back(make_webhook_sink(url, config.webhook_secret, false));
  for (const auto& url : config.ntfy) sinks.push_back(make_webhook_sink(url, config.webhook_secret, true));
  if (config.mqtt)
    if (auto s = make_mqtt_sink(*config.mqtt, config.topics, config.retry_cap)) sinks.push_back(std::move(s));
  DeliveryOptions options;
  options.max_age = config.max_age;
  options.retry_cap = config.retry_cap;
  for (auto& s : sinks) {
    log::info("notify", "Notification sink: {}{}", s->describe(),
              config.webhook_secret && s->kind() != "mqtt" ? " (signed)" : "");
    auto entry = std::make_shared<SinkEntry>(std::move(s));
    running->entries.push_back(entry);
    // Each loop on its own strand: one message in flight per sink.
    boost::asio::co_spawn(boost::asio::make_strand(ex), deliver_forever(db, entry, options), boost::asio::detached);
  }
  return running;
}

core::Json sinks_json(const RunningSinks& sinks, db::Database& db) {
  core::Json list = core::Json::array();
  for (std::size_t i = 0; i < sinks.entries.size(); ++i) {
    auto& e = *sinks.entries[i];
    const SinkStatus st = e.status();
    const std::string kind = e.sink().kind();
    std::string shown = e.sink().describe();
    if (shown.starts_with(kind + " ")) shown = shown.substr(kind.size() + 1);
    core::Json j = core::Json::object();
    j["id"] = i;
    j["kind"] = kind;
    j["destination"] = shown;
    // A sink without a connection of its own: whether its last attempt reached the receiver.
    std::optional<bool> connected = e.sink().connected();
    if (!connected) connected = st.reached;
    j["connected"] = connected ? core::Json(*connected) : core::Json(nullptr);
    j["lastDelivery"] = core::nullable(st.last_delivery);
    std::optional<std::int64_t> backlog;
    if (st.started)
      if (auto n = db.notify_backlog(st.cursor.event_id, st.cursor.alert_id)) backlog = *n;
    j["backlog"] = backlog ? core::Json(*backlog) : core::Json(nullptr);
    j["lastError"] = core::nullable(st.last_error);
    list.push_back(std::move(j));
  }
  core::Json out = core::Json::object();
  out["sinks"] = std::move(list);
  return out;
}

std::optional<Attempt> send_test_message(RunningSinks& sinks, std::size_t id) {
  if (id >= sinks.entries.size()) return std::nullopt;
  auto& e = *sinks.entries[id];
  Outgoing m;
  m.item = test_item(core::now_text());
  auto text = core::dump_json(message_json(m.item, std::nullopt, std::nullopt));
  m.json = text ? std::move(*text) : std::string("{}");
  Attempt a = e.call([&m](Sink& s) { return s.deliver(m); });
  e.update([&](SinkStatus& s) {
    s.reached = a.outcome != Attempt::Outcome::retry;
    if (a.outcome != Attempt::Outcome::delivered) s.last_error = a.why;
  });
  return a;
}

}  // namespace tarvo::notify
