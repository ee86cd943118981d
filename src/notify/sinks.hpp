// The sinks the command line can name, and their start.
#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "notify/config.hpp"
#include "notify/sink.hpp"

namespace tarvo::notify {

// Whether this build has the MQTT sink, and TLS for it.
bool mqtt_available();
bool mqtt_tls_available();

// ntfy: the body is the plain text of ntfy_message, with its Title header.
std::shared_ptr<Sink> make_webhook_sink(std::string url, std::optional<std::string> secret, bool ntfy);
// Nothing when this build has no MQTT client.
std::shared_ptr<Sink> make_mqtt_sink(const MqttTarget& target, const Topics& topics, std::chrono::milliseconds retry_cap);

// Builds every configured sink, logs one line naming each (without secrets) and
// starts its delivery loop on `ex`.
void start_sinks(std::shared_ptr<db::Database> db, const Config& config, const boost::asio::any_io_executor& ex);

}  // namespace tarvo::notify
