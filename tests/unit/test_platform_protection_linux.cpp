// Token protection at rest: the key file, round trips and values that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/data_protection.hpp"

using namespace tarvo::platform;
namespace fs = std::filesystem;

namespace {

class Protection : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    static std::atomic<int> seq{0};
    dir = fs::temp_directory_path() / ("tarvo-prot-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    use_config(dir / "config");
  }
  void TearDown() override { fs::remove_all(dir); }
  void use_config(const fs::path& p) { ::setenv("XDG_CONFIG_HOME", p.c_str(), 1); }
  fs::path key_file() const { return dir / "config" / "tarvo" / "token.key"; }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(Protection, RoundTripCreatesAPrivateKeyOnce) {
  EXPECT_FALSE(fs::exists(key_file()));
  const std::string secret = "eyJhbGciOi.token-with-\"quotes\"-and-\xc3\xa9";
  auto p = protect_secret(secret);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->starts_with(kProtectedPrefix));
  EXPECT_EQ(p->find("token"), std::string::npos);
  EXPECT_EQ(unprotect_secret(*p), secret);

  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator{}), 1);

  // Same key reused, fresh nonce each time.
  auto q = protect_secret(secret);
  ASSERT_TRUE(q);
  EXPECT_NE(*p, *q);
  EXPECT_EQ(unprotect_secret(*q), secret);
  EXPECT_EQ(fs::file_size(key_file()), 32u);

  auto empty = protect_secret("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect_secret(*empty), "");
}

TEST_F(Protection, UnmarkedValuesAreLegacyPlainText) {
  for (const char* v : {"plain-token", "", "tarvo-protected:v2:abc", "TARVO-PROTECTED:v1:abc"})
    EXPECT_EQ(unprotect_secret(v), v) << v;
  EXPECT_FALSE(fs::exists(key_file())) << "reading never creates a key";
}

TEST_F(Protection, MarkedValuesThatCannotBeOpenedReadAsNothing) {
  auto p = protect_secret("secret");
  ASSERT_TRUE(p);
  const std::string prefix(kProtectedPrefix);
  std::string flipped = *p;
  flipped[prefix.size() + 30] = flipped[prefix.size() + 30] == 'A' ? 'B' : 'A';
  const std::vector<std::string> damaged = {
      prefix,                                   // nothing after the marker
      prefix + "not base64 !!",                 // not Base64
      p->substr(0, p->size() - 8),              // cut short
      flipped,                                  // one byte of ciphertext changed
      prefix + "AAAA",                          // shorter than nonce + tag
      *p + "AAAA",                              // trailing bytes break the tag
  };
  for (const auto& v : damaged) EXPECT_EQ(unprotect_secret(v), std::nullopt) << v;

  // Another user's key.
  use_config(dir / "someone-else");
  EXPECT_EQ(unprotect_secret(*p), std::nullopt) << "no key at all";
  ASSERT_TRUE(protect_secret("x"));
  EXPECT_EQ(unprotect_secret(*p), std::nullopt) << "a different key";
  use_config(dir / "config");
  EXPECT_EQ(unprotect_secret(*p), "secret");
}

TEST_F(Protection, DamagedKeyFileIsNotReplaced) {
  fs::create_directories(key_file().parent_path());
  std::ofstream(key_file()) << "short";
  auto p = protect_secret("secret");
  EXPECT_FALSE(p);
  if (!p) {
    EXPECT_EQ(p.error().find("secret"), std::string::npos);
  }
  std::ifstream in(key_file());
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "short");
}

TEST_F(Protection, KeyOfTheUserWithWideModesIsTightenedAndKept) {
  auto p = protect_secret("kept");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(key_file().parent_path().c_str(), 0755), 0);
  // Still the same key (the old value opens), now private again.
  EXPECT_EQ(unprotect_secret(*p), "kept");
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  ASSERT_EQ(::chmod(key_file().c_str(), 0660), 0);
  EXPECT_TRUE(protect_secret("again"));
  EXPECT_EQ(mode_of(key_file()), 0600u);
}

TEST_F(Protection, KeyPathThatIsNotAPlainFileOfTheUserIsRefused) {
  // A good key elsewhere, as a link would point at it.
  const fs::path other = dir / "other.key";
  std::ofstream(other) << std::string(32, 'k');
  ::chmod(other.c_str(), 0600);
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be set up here (a foreign owner needs root)
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(other, key_file()); return true; }},
      // Would block the open of a reader without O_NONBLOCK.
      {"fifo", [&] { return ::mkfifo(key_file().c_str(), 0600) == 0; }},
      {"directory", [&] { fs::create_directory(key_file()); return true; }},
      {"another user's file",
       [&] {
         std::ofstream(key_file()) << std::string(32, 'k');
         return ::geteuid() == 0 && ::chown(key_file().c_str(), 65534, 65534) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(key_file().parent_path());
    fs::create_directories(key_file().parent_path());
    if (!c.plant()) continue;
    auto p = protect_secret("secret");
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().find("refused"), std::string::npos) << p.error();
    EXPECT_EQ(p.error().find("secret"), std::string::npos);
    // Nothing replaced the planted entry.
    EXPECT_TRUE(fs::exists(fs::symlink_status(key_file())));
  }
  EXPECT_EQ(mode_of(other), 0600u);
}

TEST_F(Protection, KeyDirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  fs::create_directories(key_file().parent_path());
  ASSERT_EQ(::chown(key_file().parent_path().c_str(), 65534, 65534), 0);
  ::chmod(key_file().parent_path().c_str(), 0777);
  auto p = protect_secret("secret");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("another user"), std::string::npos) << p.error();
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(Protection, DefaultDirectoryIsUnderHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  auto p = protect_secret("s");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "tarvo" / "token.key"));
  EXPECT_EQ(mode_of(dir / "home" / ".config" / "tarvo"), 0700u);
  EXPECT_EQ(unprotect_secret(*p), "s");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(Protection, ThreadsRacingForTheFirstKeyShareOne) {
  constexpr int kThreads = 8;
  std::vector<std::string> out(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      auto p = protect_secret("t" + std::to_string(i));
      out[i] = p ? *p : "";
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(unprotect_secret(out[i]), "t" + std::to_string(i));
}
