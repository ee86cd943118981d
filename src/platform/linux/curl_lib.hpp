// libcurl, bound at run time on first use. Linking it would map libcurl and its
// whole TLS/Kerberos/LDAP chain into every run, and most runs never make a
// transfer. <curl/curl.h> is included for types and constants only: nothing
// here references a libcurl symbol at link time.
#pragma once
#include <curl/curl.h>

#include <concepts>
#include <cstddef>
#include <expected>
#include <string>
#include <type_traits>

namespace tarvo::curl {

// The entry points the service uses. The variadic ones are reached through the
// typed `set`, `share_set_*` and `info` members below.
struct Api {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_cleanup)(CURLSH*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLcode (*easy_setopt_raw)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo_raw)(CURL*, CURLINFO, ...);
  CURLSHcode (*share_setopt_raw)(CURLSH*, CURLSHoption, ...);

  // One easy option, its argument checked against the option's kind: a long
  // for the numeric ones, curl_off_t for the large sizes, a data pointer for
  // strings/lists/objects, a function pointer (of the write-callback type for
  // the body and header callbacks) for the callbacks.
  template <CURLoption Opt, class T>
  CURLcode set(CURL* h, T value) const {
    constexpr long kind = static_cast<long>(Opt) / 10000 * 10000;
    if constexpr (kind == CURLOPTTYPE_LONG) {
      static_assert(std::same_as<T, long>, "numeric curl options take a long");
    } else if constexpr (kind == CURLOPTTYPE_OFF_T) {
      static_assert(std::same_as<T, curl_off_t>, "large-size curl options take a curl_off_t");
    } else if constexpr (kind == CURLOPTTYPE_FUNCTIONPOINT) {
      static_assert(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>,
                    "callback curl options take a function pointer");
      if constexpr (Opt == CURLOPT_WRITEFUNCTION || Opt == CURLOPT_HEADERFUNCTION) {
        static_assert(std::same_as<T, curl_write_callback>, "body and header callbacks are curl_write_callback");
      }
    } else if constexpr (kind == CURLOPTTYPE_OBJECTPOINT) {
      static_assert(std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>,
                    "string, list and object curl options take a data pointer");
    } else {
      static_assert(kind == CURLOPTTYPE_LONG, "curl option kind not wrapped");
    }
    return easy_setopt_raw(h, Opt, value);
  }

  // A numeric reply fact (long), or a string one (const char*).
  template <CURLINFO Info, class T>
  CURLcode info(CURL* h, T* out) const {
    constexpr int kind = static_cast<int>(Info) & CURLINFO_TYPEMASK;
    if constexpr (kind == CURLINFO_LONG) {
      static_assert(std::same_as<T, long>, "numeric curl facts are read into a long");
    } else if constexpr (kind == CURLINFO_STRING) {
      static_assert(std::same_as<T, const char*> || std::same_as<T, char*>, "string curl facts are read into a char*");
    } else if constexpr (kind == CURLINFO_OFF_T) {
      static_assert(std::same_as<T, curl_off_t>, "large curl facts are read into a curl_off_t");
    } else if constexpr (kind == CURLINFO_DOUBLE) {
      static_assert(std::same_as<T, double>, "fractional curl facts are read into a double");
    } else {
      static_assert(kind == CURLINFO_LONG, "curl fact kind not wrapped");
    }
    return easy_getinfo_raw(h, Info, out);
  }

  CURLSHcode share_set_locks(CURLSH* sh, curl_lock_function lock, curl_unlock_function unlock, void* user) const {
    CURLSHcode rc = share_setopt_raw(sh, CURLSHOPT_LOCKFUNC, lock);
    if (rc == CURLSHE_OK) rc = share_setopt_raw(sh, CURLSHOPT_UNLOCKFUNC, unlock);
    if (rc == CURLSHE_OK) rc = share_setopt_raw(sh, CURLSHOPT_USERDATA, user);
    return rc;
  }
  // libcurl reads this option's argument as an int.
  CURLSHcode share_data(CURLSH* sh, curl_lock_data what) const {
    return share_setopt_raw(sh, CURLSHOPT_SHARE, static_cast<int>(what));
  }
};

// The library file asked for: the ABI the headers describe.
inline constexpr const char* library_name = "libcurl.so.4";

// Loads and initialises libcurl once per process (safe from any thread); later
// calls return the same answer. The library stays loaded for the process's
// life. The error is the reason alone (the loader's text, a missing symbol, or
// "curl_global_init failed: ..."); callers say "libcurl could not be loaded: ".
std::expected<const Api*, std::string> load();

}  // namespace tarvo::curl
