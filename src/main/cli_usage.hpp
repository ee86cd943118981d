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

// A value check from a reader that says what is wrong: its error text becomes the
// usage error, so the check and the later reading cannot disagree.
template <class Read>
CLI::Validator checked_by(Read read) {
  return CLI::Validator(
      [read](std::string& v) {
        auto ok = read(v);
        return ok ? std::string() : std::string(ok.error());
      },
      "");
}

// --version: the parse ends in CLI::CallForVersion, whose text is "tarvo-service <version>".
void add_version_option(CLI::App& app);

}  // namespace tarvo::app
