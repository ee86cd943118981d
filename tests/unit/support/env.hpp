// Environment changes for tests, on every platform the tests run on.
#pragma once
#include <string>

namespace tarvo::test {

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

}  // namespace tarvo::test
