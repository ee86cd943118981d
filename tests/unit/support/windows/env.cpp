#include "support/env.hpp"

#include <cstdlib>

namespace tarvo::test {

void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
// The C runtime removes a variable set to the empty string.
void unset_env(const char* name) { ::_putenv_s(name, ""); }

}  // namespace tarvo::test
