// Device upload: network choice by bssid, the created network's description,
// the device mapping and which step a failure belongs to.
#include <gtest/gtest.h>

#include "cloud/sync.hpp"
#include "cloud_fake_transport.hpp"
#include "core/json_record.hpp"
#include "core/time_text.hpp"
#include "device_fixture.hpp"

using namespace tarvo;
using namespace tarvo::cloud;
using namespace tarvo::model;
using namespace cloud_test;

namespace {

Network net(std::string id, std::optional<std::string> bssid) { return Network{std::move(id), "n", {}, std::move(bssid)}; }

TEST(CloudSync, FindNetworkByBssid) {
  const std::vector<Network> listed = {net("a", std::nullopt), net("b", "AA:BB:CC:00:00:01"),
                                       net("c", "aa:bb:cc:00:00:01"), net("d", "aa:bb:cc:00:00:01")};
  struct Case {
    const char* name;
    std::optional<std::string> local;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no local bssid", std::nullopt, std::nullopt},
      {"first exact match wins", "aa:bb:cc:00:00:01", "c"},
      {"comparison is exact text", "AA:BB:CC:00:00:01", "b"},
      {"no match", "aa:bb:cc:00:00:02", std::nullopt},
      {"empty text matches nothing listed", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_network_by_bssid(listed, c.local);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.want);
  }
  EXPECT_FALSE(find_network_by_bssid({}, "aa"));
}

TEST(CloudSync, DescribeNetwork) {
  model::NetworkInfo none;
  none.gateway_ip = "10.0.0.1";
  none.subnet_mask = "255.255.255.0";
  none.local_ip = "10.0.0.7";
  EXPECT_EQ(to_json(describe_network(none)).dump(),
            R"({"name":"Home Network","ssid":null,"bssid":null,"gatewayIp":"10.0.0.1","subnet":"255.255.255.0","location":null})");
  model::NetworkInfo wifi;
  wifi.ssid = "Attic";
  wifi.bssid = "aa:bb";
  EXPECT_EQ(to_json(describe_network(wifi)).dump(),
            R"({"name":"Attic","ssid":"Attic","bssid":"aa:bb","gatewayIp":null,"subnet":null,"location":null})");
}

model::Device device(std::string id, model::DeviceType type) {
  model::Device d = test::make_device(id, "10.0.0." + id, "aa:00:00:00:00:0" + id, "2025-01-01T00:00:00+00:00");
  d.name = "label not uploaded";
  d.hostname = "host-" + id;
  d.device_type = type;
  d.is_blocked = true;
  d.last_seen = "2025-01-02T00:00:00+00:00";
  d.open_ports = {22, 80};
  return d;
}

// A small cloud: networks listed, creations and uploads recorded.
struct CloudScript {
  std::vector<std::string> networks_json;
  TransferResult list_reply;
  TransferResult create_reply = reply(201, R"({"id":"created","name":"Home Network"})");
  TransferResult upload_reply = reply(200, R"({"synced":2,"newDevices":1,"offlineDevices":0})");

  TransferResult operator()(const HttpRequest& r) const {
    if (r.method == "GET" && r.url.ends_with("/networks")) return list_reply;
    if (r.method == "POST" && r.url.ends_with("/networks")) return create_reply;
    if (r.url.ends_with("/sync")) return upload_reply;
    return reply(404, R"({"error":"no route"})");
  }
};

struct SyncFixture {
  std::shared_ptr<FakeTransport> http = std::make_shared<FakeTransport>();
  CloudClient client{http, "http://127.0.0.1:1/cloud/api"};
  int reads = 0;
  SyncFixture() { client.set_session(CloudSession{"at", "rt", "u", "e", unix_now() + 3600}); }

  std::expected<SyncResponse, SyncFailure> sync(const model::NetworkInfo& info, std::vector<model::Device> devices) {
    return run(sync_inventory(client, info, [this, devices] {
      ++reads;
      return devices;
    }));
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : http->seen()) out.push_back(r.method + " " + r.url.substr(r.url.find("/cloud/api") + 10));
    return out;
  }
};

TEST(CloudSync, UploadsToTheNetworkWithTheLocalBssid) {
  SyncFixture f;
  CloudScript cloud;
  cloud.list_reply = reply(200, R"({"networks":[{"id":"n1","name":"Other","bssid":"11:11"},)"
                                R"({"id":"n2","name":"Renamed","ssid":"x","bssid":"aa:bb"}]})");
  f.http->script = cloud;
  model::NetworkInfo info;
  info.ssid = "Attic";
  info.bssid = "aa:bb";
  auto r = f.sync(info, {device("1", model::DeviceType::printer), device("2", model::DeviceType::unknown)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->synced, 2);
  EXPECT_EQ(r->new_devices, 1);
  EXPECT_EQ(f.calls(), (std::vector<std::string>{"GET /networks", "POST /networks/n2/sync"}));

  auto body = core::parse_json(*f.http->seen().back().json_body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["scanDurationMs"], nullptr);
  EXPECT_TRUE(core::parse_time((*body)["lastScan"].get<std::string>()));
  ASSERT_EQ((*body)["devices"].size(), 2u);
  EXPECT_EQ((*body)["devices"][0].dump(),
            R"({"localId":"1","mac":"aa:00:00:00:00:01","ip":"10.0.0.1","hostname":"host-1","vendor":null,)"
            R"("deviceType":"printer","isOnline":true,"firstSeen":"2025-01-01T00:00:00+00:00",)"
            R"("lastSeen":"2025-01-02T00:00:00+00:00"})");
  EXPECT_EQ((*body)["devices"][1]["deviceType"], "unknown");
}

TEST(CloudSync, CreatesANetworkWhenNoneMatches) {
  struct Case {
    const char* name;
    std::optional<std::string> bssid;
    const char* listed;
  };
  const Case cases[] = {
      {"no local bssid, even if a listed network has none", std::nullopt,
       R"({"networks":[{"id":"n1","name":"Home Network"}]})"},
      {"empty list", "aa:bb", R"({"networks":[]})"},
      {"no listed bssid matches", "aa:bb", R"({"networks":[{"id":"n1","name":"x","bssid":"cc:dd"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture f;
    CloudScript cloud;
    cloud.list_reply = reply(200, c.listed);
    f.http->script = cloud;
    model::NetworkInfo info;
    info.bssid = c.bssid;
    auto r = f.sync(info, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(f.calls(),
              (std::vector<std::string>{"GET /networks", "POST /networks", "POST /networks/created/sync"}));
    auto created = core::parse_json(*f.http->seen()[1].json_body);
    EXPECT_EQ((*created)["name"], "Home Network");
    EXPECT_EQ((*created)["bssid"], c.bssid ? core::Json(*c.bssid) : core::Json(nullptr));
    EXPECT_EQ(core::parse_json(*f.http->seen()[2].json_body)->at("devices"), core::Json::array());
  }
}

TEST(CloudSync, FailuresNameTheirStep) {
  using Step = SyncFailure::Step;
  using Kind = CloudError::Kind;
  struct Case {
    const char* name;
    TransferResult list, create, upload;
    Step step;
    Kind kind;
    int reads;
  };
  const auto ok_list = reply(200, R"({"networks":[]})");
  const auto ok_create = reply(201, R"({"id":"c","name":"Home Network"})");
  const auto ok_upload = reply(200, R"({"synced":0,"newDevices":0,"offlineDevices":0})");
  const Case cases[] = {
      {"list refused", reply(401, R"({"error":"Unauthorized"})"), ok_create, ok_upload, Step::Network, Kind::ApiError,
       0},
      {"list garbled", reply(200, "[]"), ok_create, ok_upload, Step::Network, Kind::NetworkError, 0},
      {"create fails", ok_list, reply(500, R"({"error":"db down"})"), ok_upload, Step::Network, Kind::ApiError, 0},
      {"upload times out", ok_list, ok_create, std::unexpected(std::string("Timeout was reached")), Step::Upload,
       Kind::NetworkError, 1},
      {"upload answer lacks offlineDevices", ok_list, ok_create, reply(200, R"({"synced":0,"newDevices":0})"),
       Step::Upload, Kind::NetworkError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture f;
    CloudScript cloud{{}, c.list, c.create, c.upload};
    f.http->script = cloud;
    auto r = f.sync(model::NetworkInfo{}, {device("1", model::DeviceType::tv)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().error.kind, c.kind);
    EXPECT_EQ(f.reads, c.reads);
  }
}

TEST(CloudSync, RefusedRenewalFailsTheNetworkStepAndSignsOut) {
  SyncFixture f;
  f.client.set_session(CloudSession{"at", "rt", "u", "e", unix_now() + 10});
  f.http->script = [](const HttpRequest& r) -> TransferResult {
    if (r.url.ends_with("/auth/refresh")) return reply(401, R"({"error":"expired"})");
    return reply(200, R"({"networks":[]})");
  };
  auto r = f.sync(model::NetworkInfo{}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, SyncFailure::Step::Network);
  EXPECT_EQ(r.error().error.kind, CloudError::Kind::NotAuthenticated);
  EXPECT_FALSE(f.client.is_authenticated());
  EXPECT_EQ(f.calls(), (std::vector<std::string>{"POST /auth/refresh"}));
}

}  // namespace
