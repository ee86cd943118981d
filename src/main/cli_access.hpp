// The command line of the LAN sign-in: --set-password, and the checks a LAN
// listener needs before start-up.
#pragma once
#include <CLI/CLI.hpp>

#include <optional>

#include "main/startup.hpp"

namespace tarvo::app {

void add_access_options(CLI::App& cli, Args& args);

// Runs --set-password, or checks what a LAN listener needs (a stored password, a
// readable TARVO_SIGNIN_BASE_WAIT). An exit status when the process ends here.
std::optional<int> run_access_command(Args& args);

}  // namespace tarvo::app
