// Command-line options of device naming.
#pragma once
#include <CLI/CLI.hpp>

#include "main/startup.hpp"

namespace tarvo::app {

void add_names_options(CLI::App& cli, Args& args);

}  // namespace tarvo::app
