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

TEST(NotifyConfig, LogFormIsSchemeHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:pw@hooks.example.test:8443/a/b?token=s#f", "https://hooks.example.test:8443 (path hidden)"},
      {"https://discord.example.test/api/webhooks/123/T0KEN", "https://discord.example.test:443 (path hidden)"},
      {"http://192.168.1.10:8123/api/webhook/tarvo", "http://192.168.1.10:8123 (path hidden)"},
      {"http://127.0.0.1:9?token=s", "http://127.0.0.1:9 (path hidden)"},
      {"http://[::1]:8080/x", "http://[::1]:8080 (path hidden)"},
      {"https://ntfy.example.test", "https://ntfy.example.test:443"},
      {"HTTPS://ntfy.example.test/", "https://ntfy.example.test:443"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_log(c.url), c.shown) << c.url;
}

TEST(NotifyConfig, UsageErrorsShowNoUserInformationOrPath) {
  const std::string token = "T0KEN";
  for (const char* url : {"http://u:T0KEN@hooks.example.test/T0KEN", "ftp://T0KEN@127.0.0.1/T0KEN?T0KEN",
                          "https://u:T0KEN@/T0KEN", "T0KEN", "http://8.8.8.8/T0KEN#T0KEN"}) {
    auto r = check_webhook_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
  }
  for (const char* url : {"mqtt://T0KEN@broker.example.test/T0KEN", "mqtt://T0KEN@127.0.0.1:99999",
                          "mqtt://T0KEN@127.0.0.1/T0KEN", "ws://T0KEN@127.0.0.1", "mqtt://T0KEN@"}) {
    auto r = parse_mqtt_url(url, true);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
  }
  EXPECT_EQ(check_webhook_url("http://u:pw@hooks.example.test/T0KEN").error(),
            "'http://hooks.example.test (path hidden)': plain http only to a loopback or private-range address; "
            "use https");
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

TEST_F(NotifyConfigFiles, FilesAreReadUpToTheFirstLineEnd) {
  struct Case {
    const char* text;
    std::optional<std::string> secret;  // nothing: refused
  } cases[] = {
      {"s3cret", "s3cret"},           {"s3cret\n", "s3cret"},         {"s3cret\r\n", "s3cret"},
      {"s3cret\nold key\n", "s3cret"}, {"s3cret\r\nold\r\n", "s3cret"}, {"s 3\tc", "s 3\tc"},
      {"\ns3cret\n", std::nullopt},   {"", std::nullopt},              {"\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    Options o;
    o.webhooks = {"https://hooks.example.test/x"};
    o.webhook_secret_file = file("secret", c.text);
    auto r = load_config(o, true, true);
    ASSERT_EQ(r.has_value(), c.secret.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->webhook_secret, c.secret);
    }
  }
}

TEST_F(NotifyConfigFiles, UrlsFromFiles) {
  Options o;
  o.webhooks = {"https://hooks.example.test/on-the-line"};
  o.webhook_url_files = {file("hook", "https://hooks.example.test/T0KEN\nnot this\n")};
  o.ntfy_url_files = {file("ntfy", "http://192.168.1.5/private-topic\r\n")};
  auto c = load_config(o, true, true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->webhooks,
            (std::vector<std::string>{"https://hooks.example.test/on-the-line", "https://hooks.example.test/T0KEN"}));
  EXPECT_EQ(c->ntfy, (std::vector<std::string>{"http://192.168.1.5/private-topic"}));
  // The file's URL follows the same rules, and its error shows no path either.
  o.ntfy_url_files = {file("bad", "http://ntfy.example.test/T0KEN\n")};
  auto bad = load_config(o, true, true);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("plain http only"), std::string::npos);
  EXPECT_EQ(bad.error().find("T0KEN"), std::string::npos);
  o.ntfy_url_files = {(dir / "missing").string()};
  EXPECT_FALSE(load_config(o, true, true));
  // A secret file with only URL files as its sinks.
  Options only_files;
  only_files.webhook_url_files = {file("hook2", "https://hooks.example.test/x")};
  only_files.webhook_secret_file = file("secret", "k");
  EXPECT_TRUE(load_config(only_files, true, true));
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
