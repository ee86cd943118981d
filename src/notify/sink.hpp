// A notification sink and the loop that feeds it from the stores.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_text.hpp"
#include "db/database.hpp"
#include "notify/message.hpp"

namespace tarvo::notify {

// The module name of the notification log lines.
inline constexpr std::string_view kModule = "notify";

// One message ready to send, with what the sinks build their payloads from.
struct Outgoing {
  Item item;
  std::optional<model::Device> device;
  std::optional<std::string> custom_name;
  std::string json;  // message_json, compact
};

// A device with its custom name and its latest stored presence ("joined"/"left"),
// for discovery configs and retained states.
using NamedDevice = db::NotifyDevice;

// What one delivery attempt came to.
struct Attempt {
  enum class Outcome {
    delivered,  // the far end took it
    retry,      // not now (network, 5xx, 408, 429): the same message again later
    refused,    // never (any other 4xx): skipped
  };
  Outcome outcome = Outcome::retry;
  std::string why;                                 // for retry and refused
  std::optional<std::chrono::seconds> retry_after;  // the far end's own wait, when it named one
  static Attempt ok() { return {Outcome::delivered, {}, {}}; }
  static Attempt again(std::string why) { return {Outcome::retry, std::move(why), {}}; }
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::string kind() const = 0;         // the cursor key's kind: "webhook", "ntfy", "mqtt"
  virtual std::string destination() const = 0;  // identity of the far end; only ever hashed
  virtual std::string describe() const = 0;     // for the log: never a secret
  // Sends one message and returns once the far end acknowledged or refused it.
  // Blocks (bounded by the sink's own time limit); one call at a time.
  virtual Attempt deliver(const Outgoing& m) = 0;
  // Whether the sink keeps a state per device at the far end (MQTT's retained
  // states), which dropped messages would leave behind.
  virtual bool keeps_device_state() const { return false; }
  // Whether the sink asks for every device's description again (MQTT: on
  // connecting, and when Home Assistant comes back online).
  virtual bool wants_devices() { return false; }
  // Sends the devices' descriptions and latest states. Blocks like deliver.
  virtual bool send_devices(const std::vector<NamedDevice>&, std::string&) { return true; }
  // Whether the sink holds a connection to its far end now; nothing: it has none
  // of its own (one request per message).
  virtual std::optional<bool> connected() const { return std::nullopt; }
};

// What a person sees of one sink: kept by its delivery loop, read by the dashboard.
struct SinkStatus {
  std::optional<std::string> last_delivery;  // time of the last message the far end took
  std::optional<std::string> last_error;     // the last failure, cleared by nothing but a newer one
  std::optional<bool> reached;               // whether the last attempt reached the far end
  Cursor cursor;                             // how far it has delivered
  bool started = false;                      // whether the cursor has been read
};

// One configured sink as the service runs it: its calls one at a time (the
// delivery loop and a test message share it), and its status.
class SinkEntry {
 public:
  explicit SinkEntry(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  Sink& sink() { return *sink_; }
  // Runs fn(sink) while no other call is on the sink.
  template <class F>
  auto call(F&& fn) {
    std::lock_guard lock(calls_);
    return fn(*sink_);
  }
  SinkStatus status() const {
    std::lock_guard lock(mu_);
    return status_;
  }
  template <class F>
  void update(F&& fn) {
    std::lock_guard lock(mu_);
    fn(status_);
  }

 private:
  std::shared_ptr<Sink> sink_;
  std::mutex calls_;
  mutable std::mutex mu_;
  SinkStatus status_;
};

struct DeliveryOptions {
  std::chrono::seconds max_age{std::chrono::hours(24)};
  std::chrono::milliseconds retry_cap{std::chrono::seconds(60)};
  std::chrono::milliseconds poll{std::chrono::milliseconds(500)};
  // Requests for every device's description within this time of the last
  // sending are folded into one sending at its end (a broker client can ask at will).
  std::chrono::milliseconds devices_fold{std::chrono::seconds(5)};
  std::size_t batch = 500;             // stored changes read at once
  std::function<core::SysTime()> now;  // empty: the system clock
};

// Delivers what the stores hold past the sink's cursor, in order, for ever: a
// first run starts from the newest stored ids; after each acknowledged (or
// refused) message the cursor moves past it; failures retry with a growing,
// capped delay. Store work runs on the store pool, sending on the blocking pool.
boost::asio::awaitable<void> deliver_forever(std::shared_ptr<db::Database> db, std::shared_ptr<SinkEntry> sink,
                                             DeliveryOptions options);

}  // namespace tarvo::notify
