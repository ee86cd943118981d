// The self-signed pair and given certificate files, on both platforms' file APIs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "http/tls.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace tarvo::http;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TlsFiles : public ::testing::Test {
 protected:
  // A folder name outside every ANSI code page: the files must still be found
  // when OpenSSL opens them by name.
  fs::path dir = fs::temp_directory_path() /
                 fs::path(u8"tarvo-tls-\u0416\u00e9-" + std::u8string(reinterpret_cast<const char8_t*>(
                                                             std::to_string(std::random_device{}()).c_str())));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(TlsFiles, SelfSignedPairMadeOnceThenReused) {
  // A pair write that was cut short earlier leaves its temporary files behind.
  std::ofstream(dir / "tarvo-tls.key.new") << "half";
  std::ofstream(dir / "tarvo-tls.crt.new") << "half";
  auto first = self_signed_tls(dir, {"box.example", "box.local"}, {"10.99.0.1"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->made);
  EXPECT_EQ(first->cert, dir / "tarvo-tls.crt");
  EXPECT_EQ(first->key, dir / "tarvo-tls.key");
  EXPECT_FALSE(fs::exists(dir / "tarvo-tls.key.new"));
  EXPECT_FALSE(fs::exists(dir / "tarvo-tls.crt.new"));
  const std::string cert = slurp(first->cert), key = slurp(first->key);
  EXPECT_TRUE(cert.starts_with("-----BEGIN CERTIFICATE-----\n")) << cert;
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key;
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(::stat(first->key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  const std::string fp = tls_fingerprint(*first->context);
  EXPECT_EQ(fp.size(), 95u) << fp;  // 32 bytes as "AB:" pairs

  auto again = self_signed_tls(dir, {"other.example"}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->made);
  EXPECT_EQ(tls_fingerprint(*again->context), fp);
  EXPECT_EQ(slurp(again->cert), cert);
  EXPECT_EQ(slurp(again->key), key);

  // The same files given by name serve the same certificate.
  auto given = load_tls(first->cert, first->key);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(tls_fingerprint(**given), fp);
}

TEST_F(TlsFiles, UnusableFilesAreNamed) {
  fs::create_directories(dir / "b");
  auto b = self_signed_tls(dir / "b", {}, {});
  ASSERT_TRUE(b) << b.error();
  fs::create_directories(dir / "c");
  auto c = self_signed_tls(dir / "c", {}, {});
  ASSERT_TRUE(c) << c.error();
  std::ofstream(dir / "junk.pem") << "not a certificate\n";
  struct Case {
    fs::path cert, key, named;
  } cases[] = {
      {dir / "missing.crt", b->key, dir / "missing.crt"},
      {b->cert, dir / "missing.key", dir / "missing.key"},
      {dir / "junk.pem", b->key, dir / "junk.pem"},
      {b->cert, dir / "junk.pem", dir / "junk.pem"},
      {b->cert, c->key, c->key},  // a key of another certificate
  };
  for (const auto& k : cases) {
    auto r = load_tls(k.cert, k.key);
    ASSERT_FALSE(r) << k.named;
    // Named in UTF-8, as the log and the console show it.
    const auto named = k.named.u8string();
    EXPECT_NE(r.error().find(std::string(named.begin(), named.end())), std::string::npos) << r.error();
  }
}

}  // namespace
