// Usage errors in words: what was wrong with which option, then one short hint,
// instead of the parser's own phrasing and the whole help text.
#pragma once
#include <CLI/CLI.hpp>

#include <iosfwd>
#include <string>
#include <string_view>

namespace tarvo::app {

inline constexpr std::string_view kHelpHint = "Run 'tarvo-service --help' for the options.";

// A sentence for one of the parser's errors, naming the option it concerns.
std::string describe_usage_error(const CLI::App& app, const CLI::ParseError& e);

// Writes "error: <what>" and the hint to `err`; the exit status of a usage error.
int report_usage_error(std::ostream& err, std::string_view what);

// --version: the parse ends in CLI::CallForVersion, whose text is "tarvo-service <version>".
void add_version_option(CLI::App& app);

}  // namespace tarvo::app
