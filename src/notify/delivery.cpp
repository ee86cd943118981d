#include <boost/asio.hpp>

#include <deque>
#include <set>

#include "core/async.hpp"
#include "core/log.hpp"
#include "notify/sink.hpp"

namespace tarvo::notify {
namespace {

namespace asio = boost::asio;
// The longest wait a receiver's Retry-After may ask for.
constexpr std::chrono::seconds kRetryAfterCap{3600};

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

// The changes of one read, in delivery order. Where a list came back full, the
// order stops at its end: what follows it is not read yet.
std::deque<Item> in_order(const db::NotifyFeed& feed, std::size_t limit) {
  std::deque<Item> out;
  std::size_t e = 0, a = 0;
  for (;;) {
    const bool more_e = e < feed.events.size(), more_a = a < feed.alerts.size();
    if ((!more_e && feed.events.size() >= limit) || (!more_a && feed.alerts.size() >= limit)) break;
    auto next = next_item(more_e ? std::optional(item_from(feed.events[e])) : std::nullopt,
                          more_a ? std::optional(item_from(feed.alerts[a])) : std::nullopt);
    if (!next) break;
    (next->source == Item::Source::event ? e : a)++;
    out.push_back(std::move(*next));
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

std::string name_of(const Item& item) {
  return fmt::format("{} {} {} ({})", item.source == Item::Source::event ? "event" : "alert", item.id, item.type,
                     item.device_id.value_or("no device"));
}

}  // namespace

asio::awaitable<void> deliver_forever(std::shared_ptr<db::Database> db, std::shared_ptr<SinkEntry> entry,
                                      DeliveryOptions options) {
  Sink& sink = entry->sink();
  const std::string label = sink.describe();
  const std::string key = cursor_key(sink.kind(), sink.destination());
  // Every store call runs on the store pool: this loop shares its thread with
  // the listener, and a store call can take long (a big backlog, a full disk).
  // The jobs hold only pointers and references into this frame, which outlives
  // them: g++ 12 may destroy a temporary of a co_await expression twice, which
  // is harmless only for trivially destructible ones.
  db::Database* const dbp = db.get();
  SinkEntry* const ep = entry.get();
  auto store = [dbp](auto&& fn) { return core::spawn_store([dbp, &fn] { return fn(*dbp); }); };
  auto on_sink = [ep](auto&& fn) { return core::spawn_blocking([ep, &fn] { return ep->call(fn); }); };

  std::optional<Cursor> cursor;
  while (!(cursor = co_await store([&](db::Database& d) { return load_cursor(d, key, label); })))
    co_await sleep_for(options.retry_cap);
  entry->update([&](SinkStatus& s) {
    s.cursor = *cursor;
    s.started = true;
  });

  unsigned failures = 0;
  bool out = false;           // inside an outage: one WARN at its start, one INFO at its end
  unsigned store_failures = 0;  // the same for writing the cursor
  std::uint64_t dropped = 0;    // a run of messages too old to send, reported once
  std::set<std::string> stale;  // devices whose presence changes were dropped
  std::optional<Cursor> unsaved;  // moved in memory past dropped messages, not yet stored
  std::optional<std::chrono::steady_clock::time_point> devices_sent;

  auto failed = [&](const Attempt& a) -> std::chrono::milliseconds {
    if (!out) log::warn(kModule, "{}: delivery failed, retrying with backoff: {}", label, a.why);
    out = true;
    entry->update([&](SinkStatus& s) { s.last_error = a.why; });
    auto wait = retry_delay(++failures, options.retry_cap);
    if (a.retry_after) wait = std::max<std::chrono::milliseconds>(wait, std::min(*a.retry_after, kRetryAfterCap));
    return wait;
  };
  auto succeeded = [&] {
    if (out) log::info(kModule, "{}: delivering again after {} failed attempts", label, failures);
    out = false;
    failures = 0;
  };
  // Stores the cursor; on failure one WARN per run of failures and a growing wait.
  auto save = [&](Cursor c) -> asio::awaitable<bool> {
    auto saved = co_await store([&key, &c](db::Database& d) { return d.set_setting_value(key, cursor_text(c)); });
    if (saved) {
      if (store_failures) log::info(kModule, "{}: delivery position stored again", label);
      store_failures = 0;
      co_return true;
    }
    if (!store_failures) log::warn(kModule, "{}: cannot store the delivery position: {}", label, saved.error().message);
    co_await sleep_for(retry_delay(++store_failures, options.retry_cap));
    co_return false;
  };
  // The descriptions and states of the devices of `ids` (all: nothing), in one
  // read of the store; false after a failure of the sink (and its wait).
  auto send_devices = [&](const std::optional<std::vector<std::string>>& ids) -> asio::awaitable<bool> {
    auto devices = co_await store([&ids](db::Database& d) { return d.notify_devices(ids); });
    if (!devices) co_return false;
    std::string why;
    auto list = std::move(*devices);
    if (co_await on_sink([&list, &why](Sink& s) { return s.send_devices(list, why); })) co_return true;
    const auto wait = failed(Attempt::again(why));
    co_await sleep_for(wait);
    co_return false;
  };
  // After a run of dropped messages: the cursor stored once, one WARN, and the
  // far end's device states set to the latest stored ones.
  auto settle_dropped = [&]() -> asio::awaitable<bool> {
    if (unsaved) {
      if (!co_await save(*unsaved)) co_return false;
      unsaved.reset();
    }
    if (dropped) {
      log::warn(kModule, "{}: dropped {} messages older than {} hours", label, dropped,
                std::chrono::duration_cast<std::chrono::hours>(options.max_age).count());
      dropped = 0;
    }
    if (!stale.empty() && sink.keeps_device_state()) {
      const std::optional<std::vector<std::string>> ids = std::vector<std::string>(stale.begin(), stale.end());
      if (!co_await send_devices(ids)) co_return false;
    }
    stale.clear();
    co_return true;
  };

  const std::optional<std::vector<std::string>> every_device;
  std::deque<Item> queue;
  for (;;) {
    if (sink.wants_devices() &&
        (!devices_sent || std::chrono::steady_clock::now() - *devices_sent >= options.devices_fold)) {
      devices_sent = std::chrono::steady_clock::now();
      if (!co_await send_devices(every_device)) continue;
    }
    if (queue.empty()) {
      const Cursor from = *cursor;
      const auto limit = static_cast<std::int64_t>(options.batch);
      auto feed = co_await store([&from, &limit](db::Database& d) {
        return d.notify_feed(from.event_id, from.alert_id, limit);
      });
      if (feed) queue = in_order(*feed, options.batch);
      if (queue.empty()) {
        if (feed && !co_await settle_dropped()) continue;
        co_await sleep_for(options.poll);
        continue;
      }
    }
    Item next = queue.front();
    if (too_old(next, now_of(options), options.max_age)) {
      queue.pop_front();
      ++dropped;
      if (next.device_id && state_payload(next.type)) stale.insert(*next.device_id);
      cursor = advance(*cursor, next);
      unsaved = cursor;
      entry->update([&](SinkStatus& s) { s.cursor = *cursor; });
      continue;
    }
    if (!co_await settle_dropped()) continue;
    Outgoing m = co_await store([&next](db::Database& d) { return prepare(d, next); });
    Attempt a = co_await on_sink([&m](Sink& s) { return s.deliver(m); });
    entry->update([&](SinkStatus& s) { s.reached = a.outcome != Attempt::Outcome::retry; });
    if (a.outcome == Attempt::Outcome::retry) {
      co_await sleep_for(failed(a));
      continue;
    }
    queue.pop_front();
    if (a.outcome == Attempt::Outcome::refused) {
      // A receiver refusing one message must not hold back every later one.
      log::warn(kModule, "{}: the receiver refused {}, skipped: {}", label, name_of(m.item), a.why);
      entry->update([&](SinkStatus& s) { s.last_error = a.why; });
    } else {
      entry->update([&](SinkStatus& s) { s.last_delivery = core::now_text(); });
    }
    succeeded();
    cursor = advance(*cursor, m.item);
    entry->update([&](SinkStatus& s) { s.cursor = *cursor; });
    // Kept in memory even when the write fails: a restart then sends this one again.
    co_await save(*cursor);
  }
}

}  // namespace tarvo::notify
