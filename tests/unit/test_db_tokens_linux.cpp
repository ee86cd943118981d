// Stored tokens under the Linux key: one key per user's configuration
// directory, kept in files only that user can read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db_test_fixture.hpp"

using namespace tarvo;

namespace {

class LinuxTokenKey : public test::DbTest {};

TEST_F(LinuxTokenKey, TokensOfAnotherKeyOrDamagedReadAsNothing) {
  ASSERT_TRUE(db->save_cloud_auth("a", "r"));
  // Another user: another configuration directory, another key.
  test::set_env("XDG_CONFIG_HOME", (dir / "other-user").string());
  EXPECT_FALSE(db->load_cloud_auth());
  ASSERT_TRUE(db->save_cloud_auth("a", "r"));
  ASSERT_TRUE(db->load_cloud_auth());
  // One damaged value spoils the pair.
  exec("UPDATE cloud_auth SET refresh_token = substr(refresh_token, 1, length(refresh_token) - 4) || 'AAAA'");
  EXPECT_FALSE(db->load_cloud_auth());
  exec("UPDATE cloud_auth SET refresh_token = X'00'");
  EXPECT_FALSE(db->load_cloud_auth());
}

TEST_F(LinuxTokenKey, KeyFilePermissions) {
  ASSERT_TRUE(db->save_cloud_auth("a", "r"));
  struct stat d {}, f {};
  ASSERT_EQ(::stat((dir / "config" / "tarvo").c_str(), &d), 0);
  ASSERT_EQ(::stat((dir / "config" / "tarvo" / "token.key").c_str(), &f), 0);
  EXPECT_EQ(d.st_mode & 0777, 0700u);
  EXPECT_EQ(f.st_mode & 0777, 0600u);
  EXPECT_EQ(f.st_size, 32);
}

}  // namespace
