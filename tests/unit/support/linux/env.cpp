#include "support/env.hpp"

#include <cstdlib>

namespace tarvo::test {

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace tarvo::test
