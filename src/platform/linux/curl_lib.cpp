#include "platform/linux/curl_lib.hpp"

#include <dlfcn.h>

#include <utility>

namespace tarvo::curl {

namespace {

template <class Fn>
bool bind(void* lib, const char* name, Fn& slot, std::string& error) {
  dlerror();
  void* sym = dlsym(lib, name);
  if (!sym) {
    const char* why = dlerror();
    error = why ? std::string(why) : std::string("no symbol ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(sym);
  return true;
}

std::expected<Api, std::string> open_and_init() {
  void* lib = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : std::string(library_name) + ": cannot be opened");
  }
  Api api{};
  std::string error;
  CURLcode (*global_init)(long) = nullptr;
  const bool ok = bind(lib, "curl_global_init", global_init, error) &&
                  bind(lib, "curl_easy_init", api.easy_init, error) &&
                  bind(lib, "curl_easy_cleanup", api.easy_cleanup, error) &&
                  bind(lib, "curl_easy_perform", api.easy_perform, error) &&
                  bind(lib, "curl_easy_strerror", api.easy_strerror, error) &&
                  bind(lib, "curl_share_init", api.share_init, error) &&
                  bind(lib, "curl_share_cleanup", api.share_cleanup, error) &&
                  bind(lib, "curl_slist_append", api.slist_append, error) &&
                  bind(lib, "curl_slist_free_all", api.slist_free_all, error) &&
                  bind(lib, "curl_easy_setopt", api.easy_setopt_raw, error) &&
                  bind(lib, "curl_easy_getinfo", api.easy_getinfo_raw, error) &&
                  bind(lib, "curl_share_setopt", api.share_setopt_raw, error);
  if (!ok) {
    dlclose(lib);
    return std::unexpected(std::move(error));
  }
  // Inside the once-guard of load(): libcurl's global set-up is not safe to run
  // concurrently with anything else in it.
  CURLcode rc = global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    // The library stays mapped: libcurl may have started set-up it cannot undo.
    return std::unexpected(std::string("curl_global_init failed: ") + api.easy_strerror(rc));
  }
  return api;
}

}  // namespace

std::expected<const Api*, std::string> load() {
  static const std::expected<Api, std::string> loaded = [] {
    try {
      return open_and_init();
    } catch (...) {
      return std::expected<Api, std::string>(std::unexpected(std::string("out of memory")));
    }
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tarvo::curl
