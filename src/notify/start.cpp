#include <boost/asio.hpp>

#include "core/log.hpp"
#include "notify/sinks.hpp"

namespace tarvo::notify {

void start_sinks(std::shared_ptr<db::Database> db, const Config& config, const boost::asio::any_io_executor& ex) {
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
    // Each loop on its own strand: one message in flight per sink.
    boost::asio::co_spawn(boost::asio::make_strand(ex), deliver_forever(db, s, options), boost::asio::detached);
  }
}

}  // namespace tarvo::notify
