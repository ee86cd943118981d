// The device inventory: the five statements on the devices table.
#include "core/json_record.hpp"
#include "core/json_text.hpp"
#include "db/database.hpp"
#include "db/row_read.hpp"

namespace tarvo::db {
namespace {

constexpr const char* kSelectDevice =
    "SELECT id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, first_seen, last_seen, open_ports "
    "FROM devices";

// Columns are checked in this order; the first that does not fit rejects the row.
model::Device read_device(SQLite::Statement& q) {
  model::Device d;
  const std::string ports = row::text(q, 11);
  // The compact form this store writes is read directly; anything else goes to the full reader.
  if (auto fast = core::read_compact_u16_list(ports))
    d.open_ports = std::move(*fast);
  else if (auto p = core::parse_record<std::vector<std::uint16_t>>(ports))
    d.open_ports = std::move(*p);
  d.device_type = model::parse_device_type(row::text(q, 6));
  d.id = row::text(q, 0);
  d.ip = row::text(q, 3);
  d.mac = row::text(q, 4);
  d.name = row::opt_text(q, 1);
  d.hostname = row::opt_text(q, 2);
  d.vendor = row::opt_text(q, 5);
  d.is_blocked = row::flag(q, 7);
  d.is_new = row::flag(q, 8);
  d.first_seen = row::text(q, 9);
  d.last_seen = row::text(q, 10);
  d.is_online = true;
  return d;
}

std::string ports_text(const std::vector<std::uint16_t>& ports) {
  core::Json j = core::Json::array();
  for (auto p : ports) j.push_back(p);
  return j.dump();
}

}  // namespace

DbResult<void> Database::upsert_device(const model::Device& d) {
  const std::string ports = ports_text(d.open_ports);
  return locked([&](SQLite::Database& c) {
    // A known device keeps its name, mac, blocked flag and first sighting, and its
    // type unless that was "unknown" (a newer maker table may know it now).
    SQLite::Statement q(c,
                        "INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                        "first_seen, last_seen, open_ports) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
                        "ON CONFLICT(id) DO UPDATE SET hostname = excluded.hostname, ip = excluded.ip, "
                        "vendor = excluded.vendor, last_seen = excluded.last_seen, "
                        "device_type = CASE WHEN devices.device_type = 'unknown' THEN excluded.device_type "
                        "ELSE devices.device_type END, "
                        "open_ports = excluded.open_ports, is_new = 0");
    row::bind_all(q, d.id, d.name, d.hostname, d.ip, d.mac, d.vendor, std::string(model::device_type_text(d.device_type)),
                  d.is_blocked, d.is_new, d.first_seen, d.last_seen, ports);
    q.exec();
  });
}

DbResult<std::vector<model::Device>> Database::get_all_devices() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement q(c, kSelectDevice);
    return row::collect(q, read_device, "devices");
  });
}

std::optional<model::Device> Database::get_device(const std::string& id) {
  auto r = locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, std::string(kSelectDevice) + " WHERE id = ?1");
    q.bind(1, id);
    return row::first(q, read_device);
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

DbResult<std::vector<model::Device>> Database::get_devices_without_vendor() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement q(c, std::string(kSelectDevice) + " WHERE vendor IS NULL OR vendor = ''");
    return row::collect(q, read_device, "devices");
  });
}

DbResult<std::size_t> Database::set_device_vendors(const std::vector<DeviceVendor>& named) {
  return locked([&](SQLite::Database& c) {
    // One transaction: one write to the file whatever the count. A device a scan
    // named meanwhile keeps what the scan found.
    SQLite::Transaction tx(c);
    SQLite::Statement q(c,
                        "UPDATE devices SET vendor = ?1, device_type = CASE WHEN device_type = 'unknown' THEN ?2 "
                        "ELSE device_type END WHERE id = ?3 AND (vendor IS NULL OR vendor = '')");
    std::size_t changed = 0;
    for (const auto& n : named) {
      row::bind_all(q, n.vendor, std::string(model::device_type_text(n.type)), n.id);
      changed += static_cast<std::size_t>(q.exec());
      q.reset();
      q.clearBindings();
    }
    tx.commit();
    return changed;
  });
}

DbResult<void> Database::set_device_blocked(bool blocked, const std::string& id) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE devices SET is_blocked = ?1 WHERE id = ?2");
    row::bind_all(q, blocked, id);
    q.exec();
  });
}

DbResult<void> Database::update_device_last_seen(const std::string& time, const std::string& id) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE devices SET last_seen = ?1 WHERE id = ?2");
    row::bind_all(q, time, id);
    q.exec();
  });
}

}  // namespace tarvo::db
