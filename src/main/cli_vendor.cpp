#include "main/cli_vendor.hpp"

namespace tarvo::app {

void add_vendor_options(CLI::App& cli, Args& args) {
  cli.add_option("--vendor-table", args.vendor_table,
                 "Maker tables a MAC address is looked up in: 'registry' (the built-in list of 165 prefixes, "
                 "then the whole IEEE registry) or 'fixed' (only the built-in list, as older versions did)")
      ->type_name("TABLE")
      ->capture_default_str()
      ->check(CLI::IsMember({"registry", "fixed"}));
  cli.add_option_function<std::string>(
         "--vendor-file",
         [&args](const std::string& path) {
           auto table = fingerprint::load_vendor_file(path);
           if (!table) throw CLI::ValidationError(table.error());
           args.vendor_file = std::make_shared<const fingerprint::UserVendorTable>(std::move(*table));
         },
         "Your own maker table, consulted before the built-in ones: lines PREFIX<TAB>Vendor[<TAB>type] "
         "(PREFIX 6, 7 or 9 hex digits, ':' or '-' allowed; type a device type word such as printer or "
         "camera; '#' starts a comment line); a malformed line is logged and skipped")
      ->type_name("PATH");
}

}  // namespace tarvo::app
