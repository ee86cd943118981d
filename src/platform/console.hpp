// The service's console and command line, prepared at start-up.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// Readies standard output for the log: UTF-8 text and ANSI colour sequences.
// False when a console is attached that cannot show the colours (they would
// print as text). Output that is not a console (a pipe, a file) gets the same
// bytes as on every platform. On Windows the console's QuickEdit mode is also
// turned off: a mouse selection there pauses output, and every thread that logs
// would block until it ends.
bool prepare_console();

// The program's arguments in UTF-8, whatever the system's code page (Windows
// hands main() its arguments in the ANSI code page, which cannot hold every
// file name). The first is the program itself.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace tarvo::platform

namespace tarvo::platform {

// True when standard input is a terminal (a console on Windows).
bool stdin_is_terminal();

// One line from standard input without its line end; on a terminal, `prompt`
// goes to standard error first and what is typed is not echoed. Nothing at end
// of input.
std::optional<std::string> read_secret_line(const char* prompt);

}  // namespace tarvo::platform
