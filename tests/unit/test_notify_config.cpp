// The notification options: URL rules, the MQTT URL and the secret files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "notify/config.hpp"

namespace tarvo::notify {
namespace {

TEST(NotifyConfig, WebhookUrlMustBeHttpsOrPlainToTheLan) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://hooks.example.test/x", true},
      {"HTTPS://hooks.example.test/x?token=1", true},
      {"http://127.0.0.1:8123/api/webhook/x", true},
      {"http://localhost/x", true},
      {"http://10.1.2.3/x", true},
      {"http://172.16.0.1/x", true},
      {"http://172.31.255.255/x", true},
      {"http://192.168.1.10:1880/x", true},
      {"http://[::1]:8080/x", true},
      {"http://[fd00::5]/x", true},
      {"http://[::ffff:192.168.1.2]/x", true},
      {"http://172.32.0.1/x", false},
      {"http://172.15.0.1/x", false},
      {"http://192.169.1.1/x", false},
      {"http://8.8.8.8/x", false},
      {"http://hooks.example.test/x", false},  // a name could resolve anywhere
      {"http://192.168.1.10.example.test/x", false},
      {"http://[2001:db8::1]/x", false},
      {"ftp://192.168.1.1/x", false},
      {"file:///etc/passwd", false},
      {"https:///nohost", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_webhook_url(c.url).has_value(), c.ok) << c.url;
}

TEST(NotifyConfig, MqttUrl) {
  auto t = parse_mqtt_url("mqtt://ha@192.168.1.5", true);
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->tls);
  EXPECT_EQ(t->host, "192.168.1.5");
  EXPECT_EQ(t->port, 1883);
  EXPECT_EQ(t->user, "ha");
  t = parse_mqtt_url("mqtts://broker.example.test:8884/", true);
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->tls);
  EXPECT_EQ(t->port, 8884);
  EXPECT_EQ(t->user, std::nullopt);
  EXPECT_EQ(parse_mqtt_url("mqtts://broker.example.test", true)->port, 8883);
  EXPECT_EQ(parse_mqtt_url("mqtt://[::1]:1884", true)->host, "::1");
  for (const char* bad : {"mqtt://ha:secret@127.0.0.1", "mqtt://broker.example.test", "mqtt://8.8.8.8",
                          "http://127.0.0.1", "mqtt://127.0.0.1:0", "mqtt://127.0.0.1:70000",
                          "mqtt://127.0.0.1/topic", "mqtt://127.0.0.1?x=1", "mqtt://@127.0.0.1", "mqtt://"})
    EXPECT_FALSE(parse_mqtt_url(bad, true)) << bad;
  auto no_tls = parse_mqtt_url("mqtts://broker.example.test", false);
  ASSERT_FALSE(no_tls);
  EXPECT_NE(no_tls.error().find("not available in this build"), std::string::npos);
}

TEST(NotifyConfig, LogFormLeavesSecretsOut) {
  EXPECT_EQ(url_for_log("https://user:pw@hooks.example.test:8443/a/b?token=s#f"), "https://hooks.example.test:8443/a/b");
}

class NotifyConfigFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tarvo-notify-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const char* name, const std::string& text) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

TEST_F(NotifyConfigFiles, SecretsComeFromFilesWithoutTheLineEnd) {
  Options o;
  o.webhooks = {"http://127.0.0.1:9/x"};
  o.webhook_secret_file = file("secret", "s3cret\r\n");
  o.mqtt_url = "mqtt://tarvo@127.0.0.1:1883";
  o.mqtt_password_file = file("pw", "pa ss\n");
  o.max_age_hours = 2;
  o.retry_max_seconds = 5;
  auto c = load_config(o, true, true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->webhook_secret, "s3cret");
  EXPECT_EQ(c->mqtt->password, "pa ss");
  EXPECT_EQ(c->max_age, std::chrono::hours(2));
  EXPECT_EQ(c->retry_cap, std::chrono::seconds(5));
  EXPECT_TRUE(c->any());
  EXPECT_FALSE(load_config(Options{}, true, true)->any());
}

TEST_F(NotifyConfigFiles, UsageErrors) {
  struct Case {
    const char* what;
    Options o;
  };
  Options base;
  base.webhooks = {"https://hooks.example.test/x"};
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    Options o = base;
    change(o);
    cases.push_back({what, o});
  };
  with("unreadable secret", [&](Options& o) { o.webhook_secret_file = (dir / "missing").string(); });
  with("empty secret", [&](Options& o) { o.webhook_secret_file = file("empty", "\n"); });
  with("bad webhook", [&](Options& o) { o.webhooks.push_back("http://hooks.example.test/x"); });
  with("bad ntfy", [&](Options& o) { o.ntfy = {"http://8.8.8.8/topic"}; });
  with("secret without webhook", [&](Options& o) {
    o.webhooks.clear();
    o.webhook_secret_file = file("s", "x");
  });
  with("password without mqtt", [&](Options& o) { o.mqtt_password_file = file("p", "x"); });
  with("password without user", [&](Options& o) {
    o.mqtt_url = "mqtt://127.0.0.1";
    o.mqtt_password_file = file("p", "x");
  });
  with("unreadable password", [&](Options& o) {
    o.mqtt_url = "mqtt://u@127.0.0.1";
    o.mqtt_password_file = (dir / "missing").string();
  });
  with("ca file for plain mqtt", [&](Options& o) {
    o.mqtt_url = "mqtt://u@127.0.0.1";
    o.mqtt_ca_file = file("ca", "x");
  });
  with("bad prefix", [&](Options& o) { o.topics.base = "tarvo/#"; });
  for (const auto& c : cases) EXPECT_FALSE(load_config(c.o, true, true)) << c.what;

  Options mqtt;
  mqtt.mqtt_url = "mqtt://127.0.0.1";
  auto none = load_config(mqtt, false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "--mqtt is not available in this build");
}

}  // namespace
}  // namespace tarvo::notify
