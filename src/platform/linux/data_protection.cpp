// Data protection on Linux: libsodium secretbox with a 32-byte key kept per user
// in $XDG_CONFIG_HOME/tarvo/ (default ~/.config/tarvo/), readable by its owner only.
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/log.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr const char* kKeyFile = "token.key";

// Serialises key creation between threads of this process; link() settles races
// with other processes.
std::mutex g_key_mutex;

std::optional<fs::path> key_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "tarvo";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "tarvo";
  return std::nullopt;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The key is a secret: it is used only from a regular file of this user that
// nobody else can read. A file or directory of the user's own with wider modes
// is tightened; anything else is refused and logged, and the tokens then stay
// unsaved rather than protected by a key others may read.
std::unexpected<std::string> refuse(const fs::path& what, std::string reason) {
  log::error("cloud", "Refusing the token key at {}: {}", what.string(), reason);
  return std::unexpected("the token key is refused: " + reason);
}

// The user's own directory, tightened to 0700; an error when it is not usable.
std::expected<void, std::string> check_key_dir(const fs::path& dir) {
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) {
    if (errno == ENOENT) return {};
    return refuse(dir, errno_text("cannot open the key directory"));
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) return refuse(dir, errno_text("cannot inspect the key directory"));
  if (st.st_uid != ::geteuid()) return refuse(dir, "the key directory belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(d.fd, 0700) != 0)
    return refuse(dir, errno_text("cannot restrict the key directory"));
  return {};
}

// Reads the key; nothing when the file is missing, error when it is unusable.
// No link is followed and a FIFO or device does not block the open.
std::expected<std::optional<Key>, std::string> read_key(const fs::path& file) {
  if (auto dir_ok = check_key_dir(file.parent_path()); !dir_ok) return std::unexpected(dir_ok.error());
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<Key>{};
    if (errno == ELOOP) return refuse(file, "the key file is a symbolic link");
    return refuse(file, errno_text("cannot open the key file"));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return refuse(file, errno_text("cannot inspect the key file"));
  if (!S_ISREG(st.st_mode)) return refuse(file, "the key file is not a regular file");
  if (st.st_uid != ::geteuid()) return refuse(file, "the key file belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(f.fd, 0600) != 0)
    return refuse(file, errno_text("cannot restrict the key file"));
  Key key{};
  unsigned char extra = 0;
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != key.size() || ::read(f.fd, &extra, 1) != 0) {
    sodium_memzero(key.data(), key.size());
    return std::unexpected(std::string("the key file does not hold a key"));
  }
  return std::optional<Key>{key};
}

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Creates the directory (0700) and the key file (0600). The key is written to a
// private temporary file and linked into place, so no reader ever sees half a key
// and a key another process placed first is never replaced.
std::expected<Key, std::string> create_key(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the key directory: " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno_text("cannot restrict the key directory"));

  Key key{};
  crypto_secretbox_keygen(key.data());
  std::string tmpl = (dir / ".token.key.XXXXXX").string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd f{::mkostemp(name.data(), O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_text("cannot create the key file"));
  const fs::path tmp(name.data());
  auto cleanup_fail = [&](std::string msg) -> std::expected<Key, std::string> {
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    return std::unexpected(std::move(msg));
  };
  if (::fchmod(f.fd, 0600) != 0) return cleanup_fail(errno_text("cannot restrict the key file"));
  if (!write_all(f.fd, key.data(), key.size()) || ::fsync(f.fd) != 0)
    return cleanup_fail(errno_text("cannot write the key file"));
  const fs::path file = dir / kKeyFile;
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    if (errno != EEXIST) return cleanup_fail(errno_text("cannot place the key file"));
    // Another process made its key first: use that one.
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    auto other = read_key(file);
    if (!other) return std::unexpected(other.error());
    if (!*other) return std::unexpected(std::string("the key file vanished"));
    return **other;
  }
  ::unlink(tmp.c_str());
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return key;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::expected<Key, std::string> key_for_protect() {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  auto dir = key_dir();
  if (!dir) return std::unexpected(std::string("no configuration directory (HOME is not set)"));
  std::lock_guard lock(g_key_mutex);
  auto existing = read_key(*dir / kKeyFile);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  return create_key(*dir);
}

// Opening never creates a key: without one nothing marked can be opened.
std::optional<Key> key_for_unprotect() {
  if (!sodium_ready()) return std::nullopt;
  auto dir = key_dir();
  if (!dir) return std::nullopt;
  std::lock_guard lock(g_key_mutex);
  auto existing = read_key(*dir / kKeyFile);
  if (!existing || !*existing) return std::nullopt;
  return **existing;
}

}  // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

std::expected<std::string, std::string> protect_secret(std::string_view plain) {
  auto key = key_for_protect();
  if (!key) return std::unexpected(key.error());
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key->data());
  sodium_memzero(key->data(), key->size());
  const size_t b64_len = sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string b64(b64_len, '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64_len - 1);  // the encoder's terminating NUL
  return std::string(kProtectedPrefix) + b64;
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  std::string_view b64 = stored.substr(kProtectedPrefix.size());
  std::vector<unsigned char> box(b64.size() / 4 * 3 + 3);
  size_t box_len = 0;
  const char* end = nullptr;
  if (!sodium_ready() ||
      sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &box_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || box_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  auto key = key_for_unprotect();
  if (!key) return std::nullopt;
  const size_t cipher_len = box_len - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            box.data() + crypto_secretbox_NONCEBYTES, cipher_len, box.data(),
                                            key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return std::nullopt;
  return plain;
}

}  // namespace tarvo::platform
