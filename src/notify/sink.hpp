// A notification sink and the loop that feeds it from the stores.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time_text.hpp"
#include "db/database.hpp"
#include "notify/message.hpp"

namespace tarvo::notify {

// One message ready to send, with what the sinks build their payloads from.
struct Outgoing {
  Item item;
  std::optional<model::Device> device;
  std::optional<std::string> custom_name;
  std::string json;  // message_json, compact
};

// A device with its custom name, for discovery configs.
struct NamedDevice {
  model::Device device;
  std::optional<std::string> custom_name;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::string kind() const = 0;         // the cursor key's kind: "webhook", "ntfy", "mqtt"
  virtual std::string destination() const = 0;  // identity of the far end; only ever hashed
  virtual std::string describe() const = 0;     // for the log: never a secret
  // Sends one message and returns once the far end acknowledged it; `failure`
  // says why not. Blocks (bounded by the sink's own time limit); one call at a time.
  virtual bool deliver(const Outgoing& m, std::string& failure) = 0;
  // Whether the sink asks for every device's description again (MQTT: on
  // connecting, and when Home Assistant comes back online).
  virtual bool wants_devices() { return false; }
  // Blocks like deliver.
  virtual bool send_devices(const std::vector<NamedDevice>&, std::string&) { return true; }
};

struct DeliveryOptions {
  std::chrono::seconds max_age{std::chrono::hours(24)};
  std::chrono::milliseconds retry_cap{std::chrono::seconds(60)};
  std::chrono::milliseconds poll{std::chrono::milliseconds(500)};
  std::function<core::SysTime()> now;  // empty: the system clock
};

// Delivers what the stores hold past the sink's cursor, in order, for ever: a
// first run starts from the newest stored ids; after each acknowledged message
// the cursor moves past it; failures retry with a growing, capped delay.
boost::asio::awaitable<void> deliver_forever(std::shared_ptr<db::Database> db, std::shared_ptr<Sink> sink,
                                             DeliveryOptions options);

}  // namespace tarvo::notify
