#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/console.hpp"

namespace tarvo::platform {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> read_secret_line(const char* prompt) {
  const bool tty = stdin_is_terminal();
  termios saved{};
  bool restore = false;
  if (tty) {
    // Echo goes off before the prompt shows: what is typed after it is kept (the
    // flush drops only what came before).
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    std::cerr << prompt << std::flush;
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tarvo::platform
