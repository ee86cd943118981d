// Cloud records: the reply outcomes, the readers' required and optional members,
// the writers' member names, the failure forms and the API root check.
#include <gtest/gtest.h>

#include "cloud/client.hpp"
#include "cloud/records.hpp"

using namespace tarvo::cloud;
using namespace tarvo::model;
using Kind = CloudError::Kind;

namespace {

const char* good_auth =
    R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600,"user":{"id":"u1","email":"a@b.c"}})";

struct ReplyCase {
  const char* name;
  TransferResult transfer;
  std::optional<Kind> error;  // nothing: the record reads
  std::string detail_has;
};

TEST(CloudReply, AuthResponseOutcomes) {
  const ReplyCase cases[] = {
      {"transport failure", std::unexpected(std::string("error sending request: refused")), Kind::NetworkError,
       "refused"},
      {"200 complete", HttpReply{200, good_auth}, std::nullopt, ""},
      {"201 with unknown members",
       HttpReply{201, R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600,"plan":"pro",)"
                      R"("user":{"id":"u1","email":"a@b.c","name":"A"}})"},
       std::nullopt, ""},
      {"200 without expiresIn",
       HttpReply{200, R"({"accessToken":"at","refreshToken":"rt","user":{"id":"u1","email":"a@b.c"}})"},
       Kind::NetworkError, "expiresIn"},
      {"200 without user email",
       HttpReply{200, R"({"accessToken":"at","refreshToken":"rt","expiresIn":1,"user":{"id":"u1"}})"},
       Kind::NetworkError, "email"},
      {"200 expiresIn fractional",
       HttpReply{200, R"({"accessToken":"at","refreshToken":"rt","expiresIn":1.5,"user":{"id":"u","email":"e"}})"},
       Kind::NetworkError, "expiresIn"},
      {"200 not JSON", HttpReply{200, "<html>ok</html>"}, Kind::NetworkError, "decoding"},
      {"200 empty body", HttpReply{200, ""}, Kind::NetworkError, "decoding"},
      {"200 array", HttpReply{200, "[]"}, Kind::NetworkError, "decoding"},
      {"400 not JSON", HttpReply{400, "Bad Request"}, Kind::NetworkError, "decoding"},
      {"400 error body", HttpReply{400, R"({"error":"Email already registered"})"}, Kind::ApiError,
       "Email already registered"},
      {"401 error body with extras", HttpReply{401, R"({"error":"Invalid credentials","code":17})"}, Kind::ApiError,
       "Invalid credentials"},
      {"401 body without error", HttpReply{401, R"({"message":"nope"})"}, Kind::NetworkError, "error"},
      {"500 error not text", HttpReply{500, R"({"error":5})"}, Kind::NetworkError, "error"},
      {"300 good record is still a failure", HttpReply{300, good_auth}, Kind::NetworkError, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_cloud_reply<AuthResponse>(c.transfer);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << debug_text(r.error());
      EXPECT_EQ(r->access_token, "at");
      EXPECT_EQ(r->refresh_token, "rt");
      EXPECT_EQ(r->expires_in, 3600);
      EXPECT_EQ(r->user.id, "u1");
      EXPECT_EQ(r->user.email, "a@b.c");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_NE(r.error().detail.find(c.detail_has), std::string::npos) << r.error().detail;
    }
  }
}

TEST(CloudReply, NetworkOptionalWifiMembers) {
  auto bare = decode_body<Network>(R"({"id":"n1","name":"Office"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id, "n1");
  EXPECT_EQ(bare->name, "Office");
  EXPECT_FALSE(bare->ssid);
  EXPECT_FALSE(bare->bssid);

  auto nulls = decode_body<Network>(R"({"id":"n1","name":"x","ssid":null,"bssid":null,"createdAt":"t"})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->ssid);
  EXPECT_FALSE(nulls->bssid);

  auto full = decode_body<Network>(R"({"id":"n1","name":"x","ssid":"Home","bssid":"aa:bb"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ssid, "Home");
  EXPECT_EQ(full->bssid, "aa:bb");

  EXPECT_FALSE(decode_body<Network>(R"({"id":"n1"})"));
  EXPECT_FALSE(decode_body<Network>(R"({"id":7,"name":"x"})"));
  EXPECT_FALSE(decode_body<Network>(R"({"id":"n1","name":"x","bssid":5})"));
  // One bad entry makes the whole list unreadable.
  EXPECT_FALSE(decode_body<NetworkListResponse>(R"({"networks":[{"id":"a","name":"b"},{"name":"c"}]})"));
  EXPECT_FALSE(decode_body<NetworkListResponse>(R"({})"));
  auto list = decode_body<NetworkListResponse>(R"({"networks":[{"id":"a","name":"b"},{"id":"c","name":"d"}]})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->networks.size(), 2u);
  EXPECT_EQ(list->networks[1].id, "c");
}

TEST(CloudReply, SyncAndMeRecords) {
  auto s = decode_body<SyncResponse>(R"({"synced":3,"newDevices":1,"offlineDevices":0,"extra":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->synced, 3);
  EXPECT_EQ(s->new_devices, 1);
  EXPECT_EQ(s->offline_devices, 0);
  EXPECT_FALSE(decode_body<SyncResponse>(R"({"synced":3,"newDevices":1})"));
  // A member the record does not declare may come twice; a declared one may not.
  auto twice = decode_body<SyncResponse>(R"({"synced":3,"trace":1,"newDevices":1,"trace":2,"offlineDevices":0})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->synced, 3);
  EXPECT_FALSE(decode_body<SyncResponse>(R"({"synced":3,"newDevices":1,"offlineDevices":0,"synced":3})"));
  EXPECT_FALSE(decode_body<SyncResponse>(R"({"synced":3000000000,"newDevices":1,"offlineDevices":0})"));
  auto me = decode_body<MeResponse>(R"({"id":"u1","email":"a@b.c","createdAt":"x"})");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->email, "a@b.c");
  EXPECT_FALSE(decode_body<MeResponse>(R"({"id":"u1"})"));
}

TEST(CloudReply, DecodeErrorsCarryNoBodyText) {
  // Bodies holding token-like text in the places parser messages quote from.
  const char* bodies[] = {
      R"({"accessToken":"SECRET-TOKEN-1" "refreshToken":"x"})",
      R"({"accessToken":"a","refreshToken":"b","expiresIn":"SECRET-TOKEN-1","user":{"id":"u","email":"e"}})",
      R"({"accessToken":"a","refreshToken":"b","expiresIn":1,"user":"SECRET-TOKEN-1"})",
      R"(SECRET-TOKEN-1)",
  };
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    auto r = decode_body<AuthResponse>(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NetworkError);
    EXPECT_EQ(r.error().detail.find("SECRET"), std::string::npos) << r.error().detail;
  }
}

TEST(CloudRecords, WritersUseTheCloudsMemberNames) {
  EXPECT_EQ(to_json(LoginRequest{"a@b.c", "pw"}).dump(), R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(to_json(RegisterRequest{"a@b.c", "pw"}).dump(), R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(to_json(RefreshRequest{"rt"}).dump(), R"({"refresh_token":"rt"})");
  EXPECT_EQ(to_json(CreateNetwork{"Home Network", {}, {}, {}, {}, {}}).dump(),
            R"({"name":"Home Network","ssid":null,"bssid":null,"gatewayIp":null,"subnet":null,"location":null})");
  EXPECT_EQ(to_json(CreateNetwork{"W", "W", "aa", "10.0.0.1", "255.255.255.0", {}}).dump(),
            R"({"name":"W","ssid":"W","bssid":"aa","gatewayIp":"10.0.0.1","subnet":"255.255.255.0","location":null})");
  SyncRequest req{{SyncDevice{"id1", "aa:bb", "10.0.0.5", {}, "Acme", "printer", true, "t1", "t2"}}, "t3", {}};
  EXPECT_EQ(to_json(req).dump(),
            R"({"devices":[{"localId":"id1","mac":"aa:bb","ip":"10.0.0.5","hostname":null,"vendor":"Acme",)"
            R"("deviceType":"printer","isOnline":true,"firstSeen":"t1","lastSeen":"t2"}],)"
            R"("lastScan":"t3","scanDurationMs":null})");
  EXPECT_EQ(to_json(SyncRequest{{}, {}, 42}).dump(), R"({"devices":[],"lastScan":null,"scanDurationMs":42})");
}

TEST(CloudRecords, DebugForms) {
  EXPECT_EQ(debug_text(CloudError::network("timed out")), "NetworkError(timed out)");
  EXPECT_EQ(debug_text(CloudError::api("Invalid credentials")), "ApiError(Invalid credentials)");
  EXPECT_EQ(debug_text(CloudError::not_authenticated()), "NotAuthenticated");
}

TEST(CloudBaseUrl, HttpsOrLoopbackOnly) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://cloud.example.com/cloud/api", true},
      {"HTTPS://cloud.example.com/cloud/api", true},
      {"http://127.0.0.1:8080/cloud/api", true},
      {"http://127.9.8.7/cloud/api", true},
      {"http://localhost:5000/cloud/api", true},
      {"http://[::1]:5000/cloud/api", true},
      {"http://cloud.example.com/cloud/api", false},
      {"http://10.0.0.1/cloud/api", false},
      {"http://127.0.0.1.example.com/cloud/api", false},
      {"http://[::2]/cloud/api", false},
      {"ftp://127.0.0.1/cloud/api", false},
      {"file:///etc/passwd", false},
      {"cloud.example.com/cloud/api", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_cloud_base_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
    if (r) {
      EXPECT_EQ(*r, c.url);
    } else {
      EXPECT_NE(r.error().find("TARVO_CLOUD_URL"), std::string::npos);
    }
  }
  EXPECT_TRUE(check_cloud_base_url(default_cloud_base_url));
}

}  // namespace
