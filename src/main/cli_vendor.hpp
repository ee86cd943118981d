// Command-line options of the maker tables.
#pragma once
#include <CLI/CLI.hpp>

#include "main/startup.hpp"

namespace tarvo::app {

// --vendor-table and --vendor-file. The file is read while the command line is:
// one that cannot be read is a usage error.
void add_vendor_options(CLI::App& cli, Args& args);

}  // namespace tarvo::app
