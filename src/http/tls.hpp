// TLS for the LAN listeners: a certificate and key from PEM files, or a
// self-signed pair made once and kept beside the database.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if TARVO_HAVE_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#endif

namespace tarvo::http {

struct TlsContext;

#if TARVO_HAVE_TLS
struct TlsContext {
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls_server};
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
};
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
#endif

// False in a build without a TLS library (both the Linux and the Windows build have one).
bool tls_available();

// Loads a PEM certificate (with its chain) and its key; TLS 1.2 and later only.
std::expected<std::shared_ptr<TlsContext>, std::string> load_tls(const std::filesystem::path& cert,
                                                                 const std::filesystem::path& key);

struct SelfSigned {
  std::shared_ptr<TlsContext> context;
  bool made = false;  // false: an earlier pair was reused
  std::filesystem::path cert, key;
};
// The pair in `folder` (tarvo-tls.crt, tarvo-tls.key), made on first use: an
// EC P-256 key (file mode 0600 on Linux; on Windows the folder's ACL guards it) and a certificate for `dns_names` and `addresses`.
std::expected<SelfSigned, std::string> self_signed_tls(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& dns_names,
                                                       const std::vector<std::string>& addresses);

// The certificate's SHA-256 fingerprint, as browsers show it.
std::string tls_fingerprint(const TlsContext& c);

}  // namespace tarvo::http
