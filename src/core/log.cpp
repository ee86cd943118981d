#include "core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/time_text.hpp"

namespace tarvo::log {
namespace {

bool colours_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

// Writes the whole line itself so the layout does not depend on spdlog's pattern flags.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(msg.time);
    std::string line = core::format_log_time(t);
    const char* level = "INFO";
    const char* colour = "\x1b[32m";
    switch (msg.level) {
      case spdlog::level::trace: level = "TRACE"; colour = "\x1b[35m"; break;
      case spdlog::level::debug: level = "DEBUG"; colour = "\x1b[34m"; break;
      case spdlog::level::info: level = "INFO"; colour = "\x1b[32m"; break;
      case spdlog::level::warn: level = "WARN"; colour = "\x1b[33m"; break;
      default: level = "ERROR"; colour = "\x1b[31m"; break;
    }
    line += ' ';
    char lv[8];
    std::snprintf(lv, sizeof lv, "%5s", level);
    if (colour_) {
      line += colour;
      line += lv;
      line += "\x1b[0m \x1b[2m";
      line.append(msg.logger_name.data(), msg.logger_name.size());
      line += ":\x1b[0m ";
    } else {
      line += lv;
      line += ' ';
      line.append(msg.logger_name.data(), msg.logger_name.size());
      line += ": ";
    }
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};

std::mutex g_mutex;
bool g_console_shows_colours = true;
std::shared_ptr<spdlog::sinks::stdout_sink_mt> g_sink;
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> g_loggers;

std::shared_ptr<spdlog::sinks::stdout_sink_mt> sink_locked() {
  if (!g_sink) {
    g_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    g_sink->set_formatter(std::make_unique<LineFormatter>(g_console_shows_colours && colours_wanted()));
  }
  return g_sink;
}

}  // namespace

void init(bool console_shows_colours) {
  std::lock_guard lock(g_mutex);
  g_console_shows_colours = console_shows_colours;
  // A logger used before start-up made the sink already; it gets the decision too.
  if (g_sink) g_sink->set_formatter(std::make_unique<LineFormatter>(console_shows_colours && colours_wanted()));
  sink_locked();
}

spdlog::logger& target(std::string_view module) {
  thread_local std::map<std::string, spdlog::logger*, std::less<>> cache;
  if (auto it = cache.find(module); it != cache.end()) return *it->second;
  std::lock_guard lock(g_mutex);
  auto it = g_loggers.find(module);
  if (it == g_loggers.end()) {
    std::string name = module.empty() ? "tarvo_service" : "tarvo_service::" + std::string(module);
    auto logger = std::make_shared<spdlog::logger>(name, sink_locked());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    it = g_loggers.emplace(std::string(module), logger).first;
  }
  cache.emplace(std::string(module), it->second.get());
  return *it->second;
}

}  // namespace tarvo::log
