#include "main/cli_usage.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>
#include <vector>

#ifndef TARVO_VERSION
#error "TARVO_VERSION is set by the build from the project's version"
#endif

namespace tarvo::app {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The parser puts the option's name first: "--port: ..." or "--port was ...".
std::pair<std::string_view, std::string_view> split_name(std::string_view what) {
  auto colon = what.find(": ");
  if (colon == std::string_view::npos || !starts_with(what, "-")) return {{}, what};
  return {what.substr(0, colon), what.substr(colon + 2)};
}

std::string times(std::string_view n) {
  if (n == "2") return "twice";
  return fmt::format("{} times", n);
}

std::string argument_mismatch(std::string_view what) {
  // "NAME was given a disallowed flag override": a value after a switch's '='.
  if (auto at = what.find(" was given a disallowed flag override"); at != std::string_view::npos)
    return fmt::format("{} is a switch and takes no value", what.substr(0, at));
  auto [name, rest] = split_name(what);
  if (name.empty()) return std::string(what);
  // "At Most 1 required but received 2": the option appeared more than once.
  if (starts_with(rest, "At Most 1 required but received ")) {
    auto n = rest.substr(std::string_view("At Most 1 required but received ").size());
    return fmt::format("{} was given {}; it takes one value", name, times(n));
  }
  // "1 required PORT missing": the option ended the command line without its value.
  if (auto req = rest.find(" required "); req != std::string_view::npos && rest.ends_with(" missing")) {
    auto type = rest.substr(req + 10, rest.size() - req - 10 - 8);
    if (type.empty()) return fmt::format("{} needs a value", name);
    return fmt::format("{} needs a value ({})", name, type);
  }
  if (starts_with(rest, "At least ")) return fmt::format("{} needs a value", name);
  return std::string(what);
}

bool is_switch(const CLI::App& app, std::string_view name) {
  const CLI::Option* o = app.get_option_no_throw(std::string(name));
  return o && o->get_items_expected_max() == 0;
}

std::string conversion(const CLI::App& app, std::string_view what) {
  constexpr std::string_view switch_text = "{} is a switch: it takes no value (or =true, =false)";
  auto [name, rest] = split_name(what);
  if (!name.empty() && (rest == "too many inputs for a flag" || rest == "Should be true/false or a number"))
    return fmt::format(fmt::runtime(switch_text), name);
  constexpr std::string_view could_not = "Could not convert: ";
  if (starts_with(what, could_not)) {
    auto body = what.substr(could_not.size());
    auto eq = body.find(" = ");
    if (eq != std::string_view::npos) {
      auto option = body.substr(0, eq);
      if (is_switch(app, option)) return fmt::format(fmt::runtime(switch_text), option);
      return fmt::format("{} cannot take '{}'", option, body.substr(eq + 3));
    }
  }
  return std::string(what);
}

std::string extras(std::string_view what) {
  constexpr std::string_view one = "The following argument was not expected: ";
  constexpr std::string_view many = "The following arguments were not expected: ";
  if (starts_with(what, one)) {
    auto arg = what.substr(one.size());
    if (starts_with(arg, "-")) return fmt::format("unknown option '{}'", arg);
    return fmt::format("unexpected argument '{}': the command takes options only", arg);
  }
  if (starts_with(what, many)) {
    // The parser lists them last first.
    std::vector<std::string_view> args;
    for (auto rest = what.substr(many.size()); !rest.empty();) {
      auto space = rest.find(' ');
      args.insert(args.begin(), rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return fmt::format("unexpected arguments: {} (the command takes options only, each option once)",
                       fmt::join(args, " "));
  }
  return std::string(what);
}

}  // namespace

std::string describe_usage_error(const CLI::App& app, const CLI::ParseError& e) {
  // By type: CLI11 names some errors after the program instead of their kind.
  const std::string_view what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return argument_mismatch(what);
  if (dynamic_cast<const CLI::ConversionError*>(&e)) return conversion(app, what);
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return extras(what);
  // Validation texts are ours, already after the option's name.
  return std::string(what);
}

int report_usage_error(std::ostream& err, std::string_view what) {
  err << "error: " << what << "\n" << kHelpHint << "\n";
  return 2;
}

void add_version_option(CLI::App& app) {
  app.set_version_flag("--version", std::string("tarvo-service ") + TARVO_VERSION, "Print the version and exit");
}

}  // namespace tarvo::app
