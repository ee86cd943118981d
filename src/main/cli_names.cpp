// The command-line option that names devices by what their owners called them.
#include "main/cli_names.hpp"

namespace tarvo::app {

void add_names_options(CLI::App& cli, Args& args) {
  cli.add_flag("--friendly-names", args.friendly_names,
               "Name devices by the names people gave them and show their models: mDNS service instance "
               "and TXT names and models, and the friendlyName, manufacturer and modelName of a UPnP device's "
               "description (fetched over plain http from the answering address only, 2 s, 64 KiB)");
}

}  // namespace tarvo::app
