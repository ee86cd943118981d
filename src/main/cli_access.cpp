#include "main/cli_access.hpp"

#include <cstdlib>
#include <iostream>

#include "access/crypto.hpp"
#include "access/rules.hpp"
#include "access/store.hpp"
#include "db/database.hpp"
#include "platform/console.hpp"

namespace tarvo::app {

namespace {

constexpr long kMaxBaseWait = 900;

int refuse(const std::string& message, int status = 2) {
  std::cerr << "error: " << message << "\n";
  return status;
}

std::optional<access::AccessStore> open_store(const Args& args, std::string& error) {
  auto db = db::open_database(args.database);
  if (!db) {
    error = db.error().message;
    return std::nullopt;
  }
  access::AccessStore store(*db);
  if (auto ok = store.ensure_schema(); !ok) {
    error = ok.error().message;
    return std::nullopt;
  }
  return store;
}

int set_password(const Args& args) {
  if (!access::password_hashing_available()) return refuse("--set-password: libsodium could not be initialised", 1);
  std::optional<std::string> password;
  if (platform::stdin_is_terminal()) {
    password = platform::read_secret_line("New sign-in password: ");
    if (!password) return refuse("no password given");
    if (auto p = access::password_problem(*password)) return refuse(*p);
    auto again = platform::read_secret_line("The same password again: ");
    if (!again || *again != *password) return refuse("the two passwords differ; nothing was changed");
  } else {
    // One line, for scripts: printf '%s\n' "$PASSWORD" | tarvo-service --set-password
    password = platform::read_secret_line("");
    if (!password) return refuse("no password on standard input");
  }
  if (auto p = access::password_problem(*password)) return refuse(*p);
  auto hash = access::hash_password(*password);
  if (!hash) return refuse(hash.error(), 1);
  std::string error;
  auto store = open_store(args, error);
  if (!store) return refuse(error, 1);
  if (auto ok = store->set_password_hash(*hash); !ok) return refuse(ok.error().message, 1);
  std::cout << "Sign-in password set in " << args.database << "; every session is signed out.\n";
  return 0;
}

}  // namespace

void add_access_options(CLI::App& cli, Args& args) {
  cli.add_flag("--set-password", args.set_password,
               "Set the password that LAN listeners (--listen) ask for, then exit: asked twice on a terminal, "
               "or one line read from standard input; ends every signed-in session");
}

std::optional<int> run_access_command(Args& args) {
  if (args.set_password) return set_password(args);
  args.lan_access = !args.listen.empty();
  if (!args.lan_access) return std::nullopt;
  if (const char* v = std::getenv("TARVO_SIGNIN_BASE_WAIT"); v && *v) {
    std::string_view text(v);
    long n = 0;
    bool ok = text.size() <= 4;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) n = std::strtol(v, nullptr, 10);
    if (!ok || n < 1 || n > kMaxBaseWait)
      return refuse("TARVO_SIGNIN_BASE_WAIT must be a whole number of seconds from 1 to 900, not '" +
                    std::string(text) + "'");
    args.signin_base_wait = std::chrono::seconds(n);
  }
  if (!access::password_hashing_available())
    return refuse("--listen: libsodium could not be initialised; no password can be checked", 1);
  std::string error;
  auto store = open_store(args, error);
  if (!store) return refuse(error, 1);
  auto hash = store->password_hash();
  if (!hash) return refuse(hash.error().message, 1);
  if (!*hash)
    return refuse("--listen needs a sign-in password; set one first with: tarvo-service --set-password --database " +
                  args.database);
  return std::nullopt;
}

}  // namespace tarvo::app
