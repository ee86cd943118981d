// The MQTT sink through libmosquitto, with Home Assistant's discovery.
//
// One thread of the sink's own owns the connection: it connects, runs the
// network loop and, after a loss, connects again with a growing delay and a
// fresh client object, so nothing the old session queued is sent behind the
// delivery loop's back. Publishes come from the delivery loop (libmosquitto is
// thread-safe once told so); each waits for the broker's PUBACK.
#include "notify/sinks.hpp"

#ifdef TARVO_HAVE_MOSQUITTO
#include <mosquitto.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <expected>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#endif

namespace tarvo::notify {

#ifndef TARVO_HAVE_MOSQUITTO

bool mqtt_available() { return false; }
bool mqtt_tls_available() { return false; }
std::shared_ptr<Sink> make_mqtt_sink(const MqttTarget&, const Topics&, std::chrono::milliseconds) { return nullptr; }

#else

bool mqtt_available() { return true; }
bool mqtt_tls_available() {
#ifdef TARVO_MQTT_TLS
  return true;
#else
  return false;
#endif
}

namespace {

constexpr auto kAckLimit = std::chrono::seconds(10);
constexpr int kKeepAlive = 30;

struct Publication {
  std::string topic;
  std::string payload;
  bool retain = false;
};

class MqttSink : public Sink, public std::enable_shared_from_this<MqttSink> {
 public:
  MqttSink(MqttTarget target, Topics topics, std::chrono::milliseconds retry_cap)
      : target_(std::move(target)), topics_(std::move(topics)), retry_cap_(retry_cap) {
    static const int init = mosquitto_lib_init();
    (void)init;
  }
  ~MqttSink() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void start() { thread_ = std::thread([this] { run(); }); }

  std::string kind() const override { return "mqtt"; }
  std::string destination() const override {
    return fmt::format("{}://{}@{}:{}/{}", target_.tls ? "mqtts" : "mqtt", target_.user.value_or(""), target_.host,
                       target_.port, topics_.base);
  }
  std::string describe() const override {
    return fmt::format("mqtt {}://{}{}:{} (topics {}/, discovery {}/)", target_.tls ? "mqtts" : "mqtt",
                       target_.user ? *target_.user + "@" : "", target_.host, target_.port, topics_.base,
                       topics_.discovery_prefix);
  }

  Attempt deliver(const Outgoing& m) override {
    std::vector<Publication> out;
    if (m.device) {
      auto cfg = core::dump_json(discovery_config(topics_, *m.device, m.custom_name));
      if (cfg) out.push_back({config_topic(topics_, m.device->id), *cfg, true});
    }
    if (auto state = state_payload(m.item.type); state && m.item.device_id)
      out.push_back({state_topic(topics_, *m.item.device_id), *state, true});
    out.push_back({events_topic(topics_), m.json, false});
    std::string failure;
    if (publish_all(out, failure)) return Attempt::ok();
    return Attempt::again(failure);
  }

  bool keeps_device_state() const override { return true; }
  bool wants_devices() override { return wants_devices_.load(); }
  std::optional<bool> connected() const override {
    std::lock_guard lock(mu_);
    return connected_;
  }

  // Each device's config, and its state where one is stored: the retained state
  // ends at the latest stored change even when its message was never sent.
  bool send_devices(const std::vector<NamedDevice>& devices, std::string& failure) override {
    // Cleared first: a request arriving while these go out asks again.
    wants_devices_ = false;
    std::vector<Publication> out;
    for (const auto& d : devices) {
      if (auto cfg = core::dump_json(discovery_config(topics_, d.device, d.custom_name)))
        out.push_back({config_topic(topics_, d.device.id), *cfg, true});
      if (d.presence)
        if (auto state = state_payload(*d.presence)) out.push_back({state_topic(topics_, d.device.id), *state, true});
    }
    if (publish_all(out, failure)) return true;
    wants_devices_ = true;
    return false;
  }

 private:
  // Publishes at QoS 1 and waits for every acknowledgement.
  bool publish_all(const std::vector<Publication>& pubs, std::string& failure) {
    std::unique_lock lock(mu_);
    if (!client_ || !connected_) {
      failure = last_error_.empty() ? "not connected to the broker" : last_error_;
      return false;
    }
    const std::uint64_t session = session_;
    std::vector<int> mids;
    for (const auto& p : pubs) {
      int mid = 0;
      int rc = mosquitto_publish(client_, &mid, p.topic.c_str(), static_cast<int>(p.payload.size()),
                                 p.payload.data(), 1, p.retain);
      if (rc != MOSQ_ERR_SUCCESS) {
        failure = mosquitto_strerror(rc);
        for (int id : mids) pending_.erase(id);
        return false;
      }
      pending_.insert(mid);
      mids.push_back(mid);
    }
    auto acked = [&] {
      for (int id : mids)
        if (pending_.contains(id)) return false;
      return true;
    };
    bool ok = cv_.wait_for(lock, kAckLimit, [&] { return acked() || session_ != session || !connected_; });
    ok = ok && acked() && session_ == session;
    if (!ok) {
      for (int id : mids) pending_.erase(id);
      failure = connected_ ? "no acknowledgement from the broker in time" : "connection to the broker lost";
    }
    return ok;
  }

  static void on_connect(mosquitto* m, void* self, int rc) { static_cast<MqttSink*>(self)->connected(m, rc); }
  static void on_disconnect(mosquitto*, void* self, int) {
    auto* s = static_cast<MqttSink*>(self);
    std::lock_guard lock(s->mu_);
    s->connected_ = false;
    s->cv_.notify_all();
  }
  static void on_publish(mosquitto*, void* self, int mid) {
    auto* s = static_cast<MqttSink*>(self);
    std::lock_guard lock(s->mu_);
    s->pending_.erase(mid);
    s->cv_.notify_all();
  }
  static void on_message(mosquitto*, void* self, const mosquitto_message* msg) {
    auto* s = static_cast<MqttSink*>(self);
    if (!msg->topic || ha_status_topic(s->topics_) != msg->topic) return;
    std::string_view payload(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
    if (payload == "online") s->wants_devices_ = true;
  }

  void connected(mosquitto* m, int rc) {
    if (rc != 0) {
      std::lock_guard lock(mu_);
      last_error_ = fmt::format("broker refused the connection: {}", mosquitto_connack_string(rc));
      return;
    }
    const std::string avail = availability_topic(topics_);
    mosquitto_publish(m, nullptr, avail.c_str(), 6, "online", 1, true);
    const std::string ha = ha_status_topic(topics_);
    mosquitto_subscribe(m, nullptr, ha.c_str(), 1);
    wants_devices_ = true;
    std::lock_guard lock(mu_);
    connected_ = true;
    last_error_.clear();
    ++session_;
    cv_.notify_all();
  }

  // A client ready to connect, or why not. Every set-up step is checked: a TLS
  // set-up that failed would leave a client that connects in the clear.
  std::expected<mosquitto*, std::string> make_client() {
    mosquitto* m = mosquitto_new(nullptr, true, this);
    if (!m) return std::unexpected(fmt::format("cannot make an MQTT client: {}", std::strerror(errno)));
    auto fail = [m](std::string why) {
      mosquitto_destroy(m);
      return std::unexpected(std::move(why));
    };
    auto step = [](int rc, const char* what) -> std::optional<std::string> {
      if (rc == MOSQ_ERR_SUCCESS) return std::nullopt;
      return fmt::format("{}: {}", what, mosquitto_strerror(rc));
    };
    mosquitto_threaded_set(m, true);
    std::optional<std::string> bad = step(mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
                                          "cannot choose MQTT 3.1.1");
    if (!bad && target_.user)
      bad = step(mosquitto_username_pw_set(m, target_.user->c_str(),
                                           target_.password ? target_.password->c_str() : nullptr),
                 "cannot set the user");
    const std::string avail = availability_topic(topics_);
    if (!bad) bad = step(mosquitto_will_set(m, avail.c_str(), 7, "offline", 1, true), "cannot set the last will");
    if (bad) return fail(*bad);
    if (target_.tls) {
#ifdef TARVO_MQTT_TLS
      const char* file = target_.ca_file.empty() ? nullptr : target_.ca_file.c_str();
      // Checked here too, for a reason a person can act on (libmosquitto says only "invalid").
      if (file) {
        std::FILE* f = std::fopen(file, "rb");
        if (!f) return fail(fmt::format("cannot read the CA file '{}': {}", target_.ca_file, std::strerror(errno)));
        std::fclose(f);
      }
      if (auto e = step(mosquitto_tls_set(m, file, file ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr),
                        "cannot set up TLS"))
        return fail(*e);
#else
      return fail("mqtts:// is not available in this build");
#endif
    }
    mosquitto_connect_callback_set(m, &MqttSink::on_connect);
    mosquitto_disconnect_callback_set(m, &MqttSink::on_disconnect);
    mosquitto_publish_callback_set(m, &MqttSink::on_publish);
    mosquitto_message_callback_set(m, &MqttSink::on_message);
    return m;
  }

  void drop_client() {
    mosquitto* old = nullptr;
    {
      std::lock_guard lock(mu_);
      old = client_;
      client_ = nullptr;
      connected_ = false;
      pending_.clear();
      ++session_;
      cv_.notify_all();
    }
    if (old) mosquitto_destroy(old);
  }

  void pause(unsigned& failures) {
    auto until = std::chrono::steady_clock::now() + retry_delay(++failures, retry_cap_);
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void run() {
    unsigned failures = 0;
    while (!stop_) {
      auto made = make_client();
      if (!made) {
        // This attempt stops here; one WARN per reason, not one per retry.
        if (made.error() != setup_warned_)
          log::warn(kModule, "{}: not connecting: {}", describe(), made.error());
        setup_warned_ = made.error();
        {
          std::lock_guard lock(mu_);
          last_error_ = made.error();
        }
        pause(failures);
        continue;
      }
      setup_warned_.clear();
      mosquitto* m = *made;
      {
        std::lock_guard lock(mu_);
        client_ = m;
      }
      int rc = mosquitto_connect(m, target_.host.c_str(), target_.port, kKeepAlive);
      if (rc != MOSQ_ERR_SUCCESS) {
        {
          std::lock_guard lock(mu_);
          last_error_ = rc == MOSQ_ERR_ERRNO ? fmt::format("cannot connect to the broker: {}", std::strerror(errno))
                                             : fmt::format("cannot connect to the broker: {}", mosquitto_strerror(rc));
        }
        drop_client();
        pause(failures);
        continue;
      }
      while (!stop_) {
        rc = mosquitto_loop(m, 200, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
        std::lock_guard lock(mu_);
        if (connected_) failures = 0;
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(mu_);
        if (last_error_.empty()) last_error_ = fmt::format("connection to the broker lost: {}", mosquitto_strerror(rc));
      }
      if (stop_) mosquitto_disconnect(m);
      drop_client();
      if (!stop_) pause(failures);
    }
  }

  MqttTarget target_;
  Topics topics_;
  std::chrono::milliseconds retry_cap_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wants_devices_{false};
  std::string setup_warned_;  // the set-up failure last logged (the sink's thread only)

  mutable std::mutex mu_;
  std::condition_variable cv_;
  mosquitto* client_ = nullptr;
  bool connected_ = false;
  std::uint64_t session_ = 0;
  std::set<int> pending_;
  std::string last_error_;
};

}  // namespace

std::shared_ptr<Sink> make_mqtt_sink(const MqttTarget& target, const Topics& topics,
                                     std::chrono::milliseconds retry_cap) {
  auto s = std::make_shared<MqttSink>(target, topics, retry_cap);
  s->start();
  return s;
}

#endif

}  // namespace tarvo::notify
