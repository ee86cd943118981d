// The sinks the command line can name, and their start.
#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "db/database.hpp"
#include "notify/config.hpp"
#include "notify/sink.hpp"

namespace tarvo::notify {

// Whether this build has the MQTT sink, and TLS for it.
bool mqtt_available();
bool mqtt_tls_available();

// ntfy: the body is the plain text of ntfy_message, with its Title header.
std::shared_ptr<Sink> make_webhook_sink(std::string url, std::optional<std::string> secret, bool ntfy);
// What a webhook or ntfy answer means: 2xx delivered; 408, 429, 5xx again later
// (429 and 503 after their Retry-After seconds, when given); any other 4xx refused.
Attempt attempt_for(long status, std::string_view retry_after);
// Nothing when this build has no MQTT client.
std::shared_ptr<Sink> make_mqtt_sink(const MqttTarget& target, const Topics& topics, std::chrono::milliseconds retry_cap);

// The running sinks, in command-line order (webhooks, ntfy, MQTT).
struct RunningSinks {
  std::vector<std::shared_ptr<SinkEntry>> entries;
};

// Builds every configured sink, logs one line naming each (without secrets) and
// starts its delivery loop on `ex`.
std::shared_ptr<RunningSinks> start_sinks(std::shared_ptr<db::Database> db, const Config& config,
                                          const boost::asio::any_io_executor& ex);

// What the dashboard shows of each sink: {"sinks":[{"id","kind","destination",
// "connected","lastDelivery","backlog","lastError"}]}. Reads the store (the backlog).
core::Json sinks_json(const RunningSinks& sinks, db::Database& db);

// Sends the test message through sink `id` (its index); blocks like a delivery.
// Nothing when there is no such sink.
std::optional<Attempt> send_test_message(RunningSinks& sinks, std::size_t id);

}  // namespace tarvo::notify
