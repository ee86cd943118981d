#include "platform/console.hpp"

namespace tarvo::platform {

// Terminals show the sequences as they are.
bool prepare_console() { return true; }

}  // namespace tarvo::platform
