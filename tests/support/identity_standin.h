// A fixture for tests of the Microsoft sign-in requests: points the identity platform's origin at
// the plain stand-in of tests/peers/http.sh and gives short ways to script and read its token
// endpoint.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/http_standin.h"

namespace odk::testing {

class IdentityStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin_.available()) << "run through tests/peers/http.sh"; }

  // The body of every request since the routes were last set, in order.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const Json& r : standin_.requests()) out.push_back(r["body"].get<std::string>());
    return out;
  }
  // Makes the token endpoint answer every request with this JSON reply.
  void reply_token(const Json& reply, int status = 200) const {
    standin_.set_routes(
        {{"POST /common/oauth2/v2.0/token", {{{"status", status}, {"body", json::dump(reply)}}}}});
  }

  HttpStandIn standin_{"ODK_HTTP_URL"};
  EnvGuard origin_{"ODK_MICROSOFT_LOGIN_URL", standin_.base()};
};

}  // namespace odk::testing
