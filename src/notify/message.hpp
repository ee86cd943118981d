// What a notification says and where it goes: the message record, Home Assistant's
// discovery config and state, the topics, the retry schedule and the delivery
// cursor. Pure functions; the sinks only move their results.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/time_text.hpp"
#include "model/device.hpp"
#include "model/records.hpp"

namespace tarvo::notify {

// One change to tell: a stored "joined"/"left" event or "new_device" alert.
struct Item {
  enum class Source { event, alert };
  Source source = Source::event;
  std::int64_t id = 0;
  std::string type;  // "joined", "left" or "new_device"
  std::string time;  // as stored
  std::optional<std::string> device_id;
  std::string text;  // the event's details or the alert's message
  bool test = false;  // a test message a person asked for, not a stored change
};
Item item_from(const model::DeviceEvent& e);
Item item_from(const model::Alert& a);

// The message every sink sends, as one JSON object: type, time, the device as the
// API writes it and its custom name (null when unset). The device's presence is
// the change's own (left: offline; joined, new_device: online), whenever the
// message goes out. Device names are the network's, so they travel only as JSON
// strings. A test message has "test": true.
core::Json message_json(const Item& item, const std::optional<model::Device>& device,
                        const std::optional<std::string>& custom_name);

// The test message a person asks for from the dashboard.
Item test_item(std::string time);

// The name a person reads: the custom name, else the device's own, else its IP.
std::string shown_name(const std::optional<model::Device>& device, const std::optional<std::string>& custom_name,
                       const std::optional<std::string>& device_id);

// An ntfy publish: the Title header and the plain-text body.
struct NtfyMessage {
  std::string title;  // fixed words only: a header carries nothing from the network
  std::string body;
};
NtfyMessage ntfy_message(const Item& item, const std::optional<model::Device>& device,
                         const std::optional<std::string>& custom_name);

// Topics. The discovery prefix is Home Assistant's ("homeassistant"), the base
// prefix this service's own ("tarvo").
struct Topics {
  std::string discovery_prefix = "homeassistant";
  std::string base = "tarvo";
};
// A device id as one topic level and id word: [0-9a-z_-] kept, anything else '_'.
std::string topic_word(std::string_view id);
std::string config_topic(const Topics& t, std::string_view device_id);
std::string state_topic(const Topics& t, std::string_view device_id);
std::string availability_topic(const Topics& t);
std::string events_topic(const Topics& t);
std::string ha_status_topic(const Topics& t);
// Whether a prefix is usable: non-empty, no wildcard, no NUL, no leading or trailing '/'.
bool valid_prefix(std::string_view prefix);

// The retained device_tracker discovery config of one device.
core::Json discovery_config(const Topics& t, const model::Device& device,
                            const std::optional<std::string>& custom_name);
// The retained state for a message: "home" on joined, "not_home" on left, none otherwise.
std::optional<std::string> state_payload(std::string_view type);

// The wait before retry number `failures` (1: after the first failure): 1 s,
// doubling, never more than `cap`.
std::chrono::milliseconds retry_delay(unsigned failures, std::chrono::milliseconds cap);

// How far a sink has delivered: the last event id and alert id handed over.
struct Cursor {
  std::int64_t event_id = 0;
  std::int64_t alert_id = 0;
  bool operator==(const Cursor&) const = default;
};
// The settings key of one sink: its kind and a hash of its destination, so the
// row names no URL, user or token.
std::string cursor_key(std::string_view kind, std::string_view destination);
std::string cursor_text(const Cursor& c);
std::optional<Cursor> parse_cursor(std::string_view text);
// The cursor past one item.
Cursor advance(Cursor c, const Item& item);

// Which of the next stored event and next stored alert goes first: the earlier
// time; on equal or unreadable times the alert (a cycle writes it before its
// "joined" event).
std::optional<Item> next_item(const std::optional<Item>& event, const std::optional<Item>& alert);

// Older than `max_age` at `now`; an unreadable time is never too old.
bool too_old(const Item& item, core::SysTime now, std::chrono::seconds max_age);

}  // namespace tarvo::notify
