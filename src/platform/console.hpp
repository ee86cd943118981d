// The service's console, prepared at start-up for the log's colour sequences.
#pragma once

namespace tarvo::platform {

// Readies standard output for ANSI colour sequences; false when a console is
// attached that cannot show them (they would print as text). Output that is
// not a console (a pipe, a file) gets the same bytes as on every platform.
bool prepare_console();

}  // namespace tarvo::platform
