#include "platform/console.hpp"

namespace tarvo::platform {

// Terminals show the sequences as they are.
bool prepare_console() { return true; }

// The bytes as given: Linux file names are bytes, and the locale's text is UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tarvo::platform
