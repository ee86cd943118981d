// Shared pieces of the auto-scan tests: a temporary database, a scripted scan,
// a settable clock and a capture of the module's log lines.
#pragma once
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "autoscan/cycle.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"
#include "db/database.hpp"
#include "device_fixture.hpp"

namespace autoscan_test {

// The fake clock's first reading.
inline const char* const kT0 = "2025-03-01T10:00:00+00:00";

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::core::SysTime;
using tarvo::model::Device;

struct TempDb {
  fs::path dir;
  std::shared_ptr<tarvo::db::Database> db;
  TempDb() {
    static std::atomic<int> seq{0};
    dir = fs::temp_directory_path() / ("tarvo-autoscan-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    fs::create_directories(dir);
    auto opened = tarvo::db::open_database((dir / "t.db").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    db = *opened;
  }
  ~TempDb() {
    db.reset();
    fs::remove_all(dir);
  }
  void exec(const std::string& sql) {
    auto r = db->locked([&](SQLite::Database& c) { c.exec(sql); });
    if (!r) throw std::runtime_error(r.error().message);
  }
  long long count(const std::string& sql) {
    auto r = db->locked([&](SQLite::Database& c) { return c.execAndGet(sql).getInt64(); });
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
};

inline Device dev(std::string id, std::string ip, std::optional<std::string> name = std::nullopt,
                  std::optional<std::string> hostname = std::nullopt,
                  std::optional<std::string> vendor = std::nullopt) {
  Device d = tarvo::test::make_device(id, std::move(ip), id, "2024-06-01T08:00:00+00:00");
  d.name = std::move(name);
  d.hostname = std::move(hostname);
  d.vendor = std::move(vendor);
  d.open_ports = {80};
  return d;
}

// Hands out one scripted device list per scan (then empty lists) and counts scans.
struct ScriptedScan {
  std::mutex mutex;
  std::deque<std::vector<Device>> lists;
  std::vector<Device> repeat;  // used when the script has run out
  std::atomic<int> scans{0};
  std::chrono::milliseconds delay{0};
  // Scans under way now, and the most ever under way at once.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  void push(std::vector<Device> l) {
    std::lock_guard lock(mutex);
    lists.push_back(std::move(l));
  }
  tarvo::autoscan::ScanSource source() {
    return [this]() -> boost::asio::awaitable<tarvo::model::ScanResult> { return run(this); };
  }
  static boost::asio::awaitable<tarvo::model::ScanResult> run(ScriptedScan* self) {
    const int now_in_flight = ++self->in_flight;
    for (int most = self->most_in_flight.load(); now_in_flight > most;)
      if (self->most_in_flight.compare_exchange_weak(most, now_in_flight)) break;
    if (self->delay.count() > 0) {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, self->delay);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    tarvo::model::ScanResult r;
    {
      std::lock_guard lock(self->mutex);
      if (self->lists.empty()) {
        r.devices = self->repeat;
      } else {
        r.devices = std::move(self->lists.front());
        self->lists.pop_front();
      }
    }
    r.timestamp = tarvo::core::now_text();
    ++self->scans;
    --self->in_flight;
    co_return r;
  }
};

// A wall clock the test sets; counts reads so a test can tell that ticks happened.
struct FakeClock {
  std::atomic<long long> ns;
  std::atomic<long long> reads{0};
  explicit FakeClock(SysTime t) : ns(t.time_since_epoch().count()) {}
  SysTime now() {
    ++reads;
    return SysTime(std::chrono::nanoseconds(ns.load()));
  }
  void set(SysTime t) { ns.store(t.time_since_epoch().count()); }
  tarvo::autoscan::Clock clock() {
    return [this] { return now(); };
  }
};

inline SysTime at(const char* text) { return tarvo::core::parse_time(text)->utc; }

// Captures "LEVEL message" lines of the autoscan logger.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string level = msg.level == spdlog::level::warn ? "WARN" : msg.level == spdlog::level::info ? "INFO" : "OTHER";
    lines_.push_back(level + " " + std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

inline std::shared_ptr<CaptureSink> capture_log() {
  static std::shared_ptr<CaptureSink> sink = [] {
    auto s = std::make_shared<CaptureSink>();
    tarvo::log::target("autoscan").sinks().push_back(s);
    return s;
  }();
  sink->take();
  return sink;
}

// Polls until cond() holds or a generous limit passes; the limit only keeps a
// broken build from hanging, it measures nothing.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

}  // namespace autoscan_test
