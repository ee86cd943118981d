#include <boost/asio.hpp>

#include "core/async.hpp"
#include "core/log.hpp"
#include "notify/sink.hpp"

namespace tarvo::notify {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kModule = "notify";

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

core::SysTime now_of(const DeliveryOptions& o) {
  if (o.now) return o.now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The stored cursor, or a new one at the newest stored ids (a first-time sink
// starts from now). Nothing while the store fails.
std::optional<Cursor> load_cursor(db::Database& db, const std::string& key, const std::string& label) {
  auto stored = db.get_setting_value(key);
  if (!stored) return std::nullopt;
  if (*stored) {
    if (auto c = parse_cursor(**stored)) return c;
    log::warn(kModule, "{}: unreadable delivery position, starting from now", label);
  }
  auto last = db.last_event_and_alert_ids();
  if (!last) return std::nullopt;
  Cursor c{last->first, last->second};
  if (!db.set_setting_value(key, cursor_text(c))) return std::nullopt;
  return c;
}

std::vector<NamedDevice> all_devices(db::Database& db) {
  std::vector<NamedDevice> out;
  auto all = db.get_all_devices();
  if (!all) return out;
  for (auto& d : *all) {
    auto custom = db.get_custom_name(d.id);
    out.push_back({std::move(d), custom ? std::optional(custom->custom_name) : std::nullopt});
  }
  return out;
}

Outgoing prepare(db::Database& db, Item item) {
  Outgoing m;
  if (item.device_id) {
    m.device = db.get_device(*item.device_id);
    if (auto custom = db.get_custom_name(*item.device_id)) m.custom_name = custom->custom_name;
  }
  // Text that is not UTF-8 is written as U+FFFD rather than failing the message.
  auto text = core::dump_json(message_json(item, m.device, m.custom_name));
  m.json = text ? std::move(*text) : std::string("{}");
  m.item = std::move(item);
  return m;
}

}  // namespace

asio::awaitable<void> deliver_forever(std::shared_ptr<db::Database> db, std::shared_ptr<Sink> sink,
                                      DeliveryOptions options) {
  const std::string label = sink->describe();
  const std::string key = cursor_key(sink->kind(), sink->destination());
  std::optional<Cursor> cursor;
  while (!(cursor = load_cursor(*db, key, label))) co_await sleep_for(options.retry_cap);

  unsigned failures = 0;
  bool out = false;         // inside an outage: one WARN at its start, one INFO at its end
  std::uint64_t dropped = 0;  // a run of messages too old to send, reported once
  auto failed = [&](const std::string& why) -> std::chrono::milliseconds {
    if (!out) log::warn(kModule, "{}: delivery failed, retrying with backoff: {}", label, why);
    out = true;
    return retry_delay(++failures, options.retry_cap);
  };
  auto succeeded = [&] {
    if (out) log::info(kModule, "{}: delivering again after {} failed attempts", label, failures);
    out = false;
    failures = 0;
  };
  auto report_dropped = [&] {
    if (dropped == 0) return;
    log::warn(kModule, "{}: dropped {} messages older than {} hours", label, dropped,
              std::chrono::duration_cast<std::chrono::hours>(options.max_age).count());
    dropped = 0;
  };

  for (;;) {
    if (sink->wants_devices()) {
      std::vector<NamedDevice> devices = all_devices(*db);
      std::string why;
      bool ok = co_await core::spawn_blocking([&] { return sink->send_devices(devices, why); });
      if (!ok) {
        co_await sleep_for(failed(why));
        continue;
      }
    }
    auto event = db->next_presence_event(cursor->event_id);
    auto alert = db->next_new_device_alert(cursor->alert_id);
    if (!event || !alert) {
      co_await sleep_for(options.poll);
      continue;
    }
    std::optional<Item> next = next_item(*event ? std::optional(item_from(**event)) : std::nullopt,
                                         *alert ? std::optional(item_from(**alert)) : std::nullopt);
    if (!next) {
      report_dropped();
      co_await sleep_for(options.poll);
      continue;
    }
    if (too_old(*next, now_of(options), options.max_age)) {
      ++dropped;
      Cursor moved = advance(*cursor, *next);
      if (db->set_setting_value(key, cursor_text(moved))) cursor = moved;
      continue;
    }
    report_dropped();
    Outgoing m = prepare(*db, std::move(*next));
    std::string why;
    bool ok = co_await core::spawn_blocking([&] { return sink->deliver(m, why); });
    if (!ok) {
      co_await sleep_for(failed(why));
      continue;
    }
    succeeded();
    Cursor moved = advance(*cursor, m.item);
    // Kept in memory even when the write fails: a restart then sends this one again.
    if (auto saved = db->set_setting_value(key, cursor_text(moved)); !saved)
      log::warn(kModule, "{}: cannot store the delivery position: {}", label, saved.error().message);
    cursor = moved;
  }
}

}  // namespace tarvo::notify
