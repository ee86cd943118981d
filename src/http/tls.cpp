// TLS through OpenSSL: the context of the LAN listeners and our own certificate.
#include "http/tls.hpp"
#include "core/utf8_path.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tarvo::http {

namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;

namespace {

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown error";
  std::array<char, 256> buf{};
  ERR_error_string_n(e, buf.data(), buf.size());
  ERR_clear_error();
  return buf.data();
}

std::string sha256_of(X509* cert) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md.data(), &len) != 1) return {};
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{}{:02X}", i ? ":" : "", md[i]);
  return out;
}

// File names in UTF-8: what OpenSSL opens on Windows too (through the wide API),
// and how messages name them.
std::string file_name(const fs::path& p) { return core::utf8_of(p); }

std::expected<std::shared_ptr<TlsContext>, std::string> context_from(const fs::path& cert, const fs::path& key) {
  auto c = std::make_shared<TlsContext>();
  c->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(c->ctx.native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  c->ctx.use_certificate_chain_file(file_name(cert), ec);
  if (ec) return std::unexpected(fmt::format("cannot read the certificate {}: {}", file_name(cert), ec.message()));
  c->ctx.use_private_key_file(file_name(key), ssl::context::pem, ec);
  if (ec) return std::unexpected(fmt::format("cannot read the private key {}: {}", file_name(key), ec.message()));
  if (SSL_CTX_check_private_key(c->ctx.native_handle()) != 1)
    return std::unexpected(fmt::format("the key {} does not belong to the certificate {}", file_name(key), file_name(cert)));
  c->fingerprint = sha256_of(SSL_CTX_get0_certificate(c->ctx.native_handle()));
  return c;
}

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

bool add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// What `write` puts into a memory BIO, as text.
std::expected<std::string, std::string> pem_text(auto&& write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected("cannot write PEM: " + openssl_error());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Writes through a new file beside `path` and renames it over, so a pair is
// never seen half written.
#ifdef _WIN32
// Windows has no file modes: the files inherit the ACL of the database's folder, and
// that is what keeps the key from other users (a folder under the user's profile
// admits the user, SYSTEM and the administrators; a shared folder shares the key as
// it shares the database).
std::expected<void, std::string> write_file(const fs::path& path, const std::string& text, bool /*secret*/) {
  fs::path tmp = path;
  tmp += ".new";
  ::DeleteFileW(tmp.c_str());
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(fmt::format("cannot write {}", file_name(tmp)));
  DWORD written = 0;
  bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ok = ::FlushFileBuffers(h) && ok;
  ::CloseHandle(h);
  if (!ok || !::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}", file_name(path)));
  }
  return {};
}
#else
// The key's mode is 0600 from the start: it is never readable by others.
std::expected<void, std::string> write_file(const fs::path& path, const std::string& text, bool secret) {
  fs::path tmp = path;
  tmp += ".new";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", file_name(tmp), std::strerror(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}", file_name(path)));
  }
  return {};
}
#endif

std::expected<void, std::string> make_pair(const fs::path& cert_path, const fs::path& key_path,
                                           const std::vector<std::string>& dns_names,
                                           const std::vector<std::string>& addresses) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected("cannot make a key: " + openssl_error());
  Owned<X509> cert(X509_new());
  X509_set_version(cert.get(), 2);
  // A random serial, so a browser that saw an earlier pair of the same name does not mix them up.
  Owned<BIGNUM> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return std::unexpected("cannot make a certificate: " + openssl_error());
  // Valid from an hour ago (clocks differ) for 825 days, the longest some browsers accept.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 825L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  std::string cn = dns_names.empty() ? std::string("tarvo-service") : dns_names.front();
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tarvo Service"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  std::string san;
  for (const auto& n : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& a : addresses) san += (san.empty() ? "IP:" : ",IP:") + a;
  if (san.empty()) san = "DNS:localhost";
  if (!add_extension(cert.get(), NID_subject_alt_name, san) ||
      !add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_extension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return std::unexpected("cannot make a certificate: " + openssl_error());
  auto key_pem = pem_text([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  auto cert_pem = pem_text([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  if (!key_pem) return std::unexpected(key_pem.error());
  if (!cert_pem) return std::unexpected(cert_pem.error());
  auto w = write_file(key_path, *key_pem, true);
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  if (!w) return w;
  return write_file(cert_path, *cert_pem, false);
}

}  // namespace

bool tls_available() { return true; }

std::expected<std::shared_ptr<TlsContext>, std::string> load_tls(const fs::path& cert, const fs::path& key) {
  return context_from(cert, key);
}

std::expected<SelfSigned, std::string> self_signed_tls(const fs::path& folder, const std::vector<std::string>& dns_names,
                                                       const std::vector<std::string>& addresses) {
  SelfSigned out;
  out.cert = folder / "tarvo-tls.crt";
  out.key = folder / "tarvo-tls.key";
  std::error_code ec;
  // Made once: the fingerprint a person has compared stays the same afterwards.
  if (!(fs::exists(out.cert, ec) && fs::exists(out.key, ec))) {
    if (auto m = make_pair(out.cert, out.key, dns_names, addresses); !m) return std::unexpected(m.error());
    out.made = true;
  }
  auto c = context_from(out.cert, out.key);
  if (!c) return std::unexpected(c.error());
  out.context = std::move(*c);
  return out;
}

std::string tls_fingerprint(const TlsContext& c) { return c.fingerprint; }

}  // namespace tarvo::http
