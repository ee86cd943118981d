// Console logging: one line per event, "<time> <LEVEL> <target>: <message>".
#pragma once
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace tarvo::log {

// Installs the process-wide console logger. Colours follow NO_COLOR, and are
// off when the console cannot show them (`console_shows_colours` false).
void init(bool console_shows_colours = true);

// The logger of one module; "" is the service itself ("tarvo_service"),
// "autoscan" gives "tarvo_service::autoscan".
spdlog::logger& target(std::string_view module = {});

template <class... A>
void info(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  target(module).info(f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  target(module).warn(f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  target(module).error(f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  target(module).debug(f, std::forward<A>(a)...);
}

}  // namespace tarvo::log
