// This build has no TLS library: the TLS options are refused on the command line.
#include "http/tls.hpp"

namespace tarvo::http {

struct TlsContext {};

bool tls_available() { return false; }

std::expected<std::shared_ptr<TlsContext>, std::string> load_tls(const std::filesystem::path&,
                                                                 const std::filesystem::path&) {
  return std::unexpected(std::string("TLS is not available in this build"));
}

std::expected<SelfSigned, std::string> self_signed_tls(const std::filesystem::path&, const std::vector<std::string>&,
                                                       const std::vector<std::string>&) {
  return std::unexpected(std::string("TLS is not available in this build"));
}

std::string tls_fingerprint(const TlsContext&) { return {}; }

}  // namespace tarvo::http
