// The cloud root check reads URLs itself; these are the spellings where a loose
// reading would name a different host than the one libcurl then connects to.
#include <gtest/gtest.h>

#include "cloud/client.hpp"

namespace {

using tarvo::cloud::check_cloud_base_url;

TEST(CloudBaseUrl, HostIsReadAsLibcurlReadsIt) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      // A dotted quad that is only the start of a name.
      {"http://127.0.0.1x/cloud/api", false},
      {"http://127.0.0.1./cloud/api", false},
      // Userinfo: the host is what follows the '@'.
      {"http://127.0.0.1@cloud.example.com/cloud/api", false},
      {"http://127.0.0.1:80@cloud.example.com/cloud/api", false},
      {"http://[::1]@cloud.example.com/cloud/api", false},
      {"http://user:pw@127.0.0.1:5000/cloud/api", true},
      {"https://user:pw@cloud.example.com/cloud/api", true},
      // Characters outside the grammar are refused, not guessed at.
      {"http://127.0.0.1\\@cloud.example.com/cloud/api", false},
      {"http://127.0.0.1 .cloud.example.com/cloud/api", false},
      {"http://127.0.0.1%2ecloud.example.com/cloud/api", false},
      {"http://127.0.0.1/cloud/api%zz", false},
      {"https://cl\xc3\xb6ud.example.com/cloud/api", false},
      // Other spellings of a loopback address are not taken as one.
      {"http://127.1/cloud/api", false},
      {"http://2130706433/cloud/api", false},
      {"http://0x7f.0.0.1/cloud/api", false},
      {"http://[::ffff:127.0.0.1]/cloud/api", false},
      {"http://LOCALHOST:5000/cloud/api", true},
      // Ports are digits; brackets only around an IPv6 host.
      {"https://cloud.example.com:8443/cloud/api", true},
      {"https://cloud.example.com:84x3/cloud/api", false},
      {"http://[::1]x/cloud/api", false},
      {"http://[::1/cloud/api", false},
      {"https://cloud.example.com/cloud/[api]", false},
      // No authority, or an empty host.
      {"https:///cloud/api", false},
      {"https:cloud.example.com/cloud/api", false},
      {"https://:443/cloud/api", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_cloud_base_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
  }
}

}  // namespace
