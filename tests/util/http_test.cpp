#include "util/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_standin.h"
#include "util/json.h"
#include "util/version.h"

namespace odk::http {
namespace {

// Fields stay in their given order, and a blank becomes +. Reserved bytes become %XX in upper-case
// hex, while -, ., _ and * are kept. Each byte of a UTF-8 character is encoded on its own.
TEST(HttpForm, EncodesFieldsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* body;
  } cases[] = {
      {"none", {}, ""},
      {"order kept", {{"b", "1"}, {"a", "2"}}, "b=1&a=2"},
      {"blank as plus", {{"scope", "x offline_access"}}, "scope=x+offline_access"},
      {"reserved characters", {{"k", "a&b=c+d/e:f"}}, "k=a%26b%3Dc%2Bd%2Fe%3Af"},
      {"unreserved kept", {{"grant_type", "urn:ietf-x.y_z*"}}, "grant_type=urn%3Aietf-x.y_z*"},
      {"utf-8 bytes", {{"n", "ü"}}, "n=%C3%BC"},
      {"empty value", {{"n", ""}}, "n="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_body(c.fields), c.body);
  }
}

TEST(HttpGet, RefusesAddressesOtherThanHttpsBeforeConnecting) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://example.com/index.json",
       "couldn't reach http://example.com/index.json (only https addresses can be used)"},
      {"ftp://127.0.0.1/x", "couldn't reach ftp://127.0.0.1/x (only https addresses can be used)"},
      {"not a url", "couldn't reach not a url (Bad scheme)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // No connection is made, so the cap of 100 plays no part.
    auto body = get(c.url, 100);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().display(), c.error);
  }
}

TEST(HttpGet, NamesTheAddressItCouldNotReach) {
  // Nothing is expected to listen on port 1; only the start of the message is compared.
  auto body = get("http://127.0.0.1:1/index.json", 100);
  ASSERT_FALSE(body.ok());
  const std::string prefix = "couldn't reach http://127.0.0.1:1/index.json (Failed to connect";
  EXPECT_EQ(body.error().display().substr(0, prefix.size()), prefix) << body.error().display();
}

// Requests against the stand-ins of tests/peers/http.sh: a plain one on 127.0.0.1 and one with
// TLS for localhost.
class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plain_.available() && tls_.available()) << "run through tests/peers/http.sh";
    setenv("SSL_CERT_FILE", std::getenv("ODK_TEST_CA"), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  static std::string error_of(const Result<std::string>& result) {
    // Folds both outcomes into one string, with a "body " prefix for success, so each case needs a
    // single comparison.
    return result.ok() ? "body " + *result : result.error().display();
  }

  odk::testing::HttpStandIn plain_{"ODK_HTTP_URL"};
  odk::testing::HttpStandIn tls_{"ODK_HTTPS_URL"};
};

TEST_F(HttpPeerTest, GetsBodiesUpToTheCap) {
  for (const auto* standin : {&plain_, &tls_}) {
    SCOPED_TRACE(standin->base());
    // /hundred serves 100 bytes, /moved answers 301 to /final, and /hop answers 302 to /moved,
    // which makes two hops.
    standin->set_routes({{"GET /hundred", {{{"bodySize", 100}}}},
                         {"GET /moved", {{{"status", 301}, {"headers", {{"Location", "/final"}}}}}},
                         {"GET /final", {{{"body", "arrived"}}}},
                         {"GET /hop", {{{"status", 302}, {"headers", {{"Location", "/moved"}}}}}}});
    struct Case {
      const char* path;
      size_t cap;
      std::string outcome;
    } cases[] = {
        {"/hundred", 100, "body " + std::string(100, 'x')},
        {"/hundred", 99, standin->url("/hundred") + " is larger than expected"},
        {"/missing", 100, standin->url("/missing") + " answered 404"},
        {"/moved", 100, "body arrived"},
        {"/hop", 100, "body arrived"},
        {"/final", 0, standin->url("/final") + " is larger than expected"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(error_of(get(standin->url(c.path), c.cap)), c.outcome);
    }
  }
}

TEST_F(HttpPeerTest, SendsTheProgramVersionWithGet) {
  plain_.set_routes({{"GET /index.json", {{{"body", "{}"}}}}});
  ASSERT_TRUE(get(plain_.url("/index.json"), 10).ok());
  Json requests = plain_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // get adds an X-ODK-App header carrying version().
  EXPECT_EQ(requests[0]["headers"]["X-ODK-App"], std::string(version()));
}

TEST_F(HttpPeerTest, RefusesARedirectFromHttpsToHttp) {
  plain_.set_routes({{"GET /final", {{{"body", "arrived"}}}}});
  tls_.set_routes(
      {{"GET /down", {{{"status", 302}, {"headers", {{"Location", plain_.url("/final")}}}}}}});
  EXPECT_EQ(error_of(get(tls_.url("/down"), 100)),
            "couldn't reach " + tls_.url("/down") + " (a redirect from https to http was refused)");
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_F(HttpPeerTest, StopsAfterFiveRedirects) {
  tls_.set_routes({{"GET /loop", {{{"status", 302}, {"headers", {{"Location", "/loop"}}}}}}});
  EXPECT_EQ(error_of(get(tls_.url("/loop"), 100)),
            "couldn't reach " + tls_.url("/loop") + " (more than 5 redirects)");
  // Six requests are the first one plus five followed redirects; the sixth Location is refused.
  EXPECT_EQ(tls_.requests().size(), 6u);
}

TEST_F(HttpPeerTest, ChecksTheCertificate) {
  tls_.set_routes({{"GET /x", {{{"body", "x"}}}}});
  unsetenv("SSL_CERT_FILE");
  std::string untrusted = error_of(get(tls_.url("/x"), 100));
  EXPECT_NE(untrusted.find("couldn't reach " + tls_.url("/x") + " (SSL certificate problem"),
            std::string::npos)
      << untrusted;

  setenv("SSL_CERT_FILE", std::getenv("ODK_TEST_CA"), 1);
  std::string by_address = tls_.base();
  // 9 is the length of "localhost".
  by_address.replace(by_address.find("localhost"), 9, "127.0.0.1");
  std::string mismatch = error_of(get(by_address + "/x", 100));
  EXPECT_NE(mismatch.find("couldn't reach " + by_address + "/x ("), std::string::npos) << mismatch;
  EXPECT_NE(mismatch.find("certificate"), std::string::npos) << mismatch;
}

TEST_F(HttpPeerTest, PostsFormAndJsonBodiesWithoutTheVersionHeader) {
  auto a = agent(30);
  ASSERT_TRUE(a.ok());
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"form", "application/x-www-form-urlencoded", form_body({{"client_id", "a b"}, {"x", "1"}})},
      {"json", "application/json", "{\"name\":\"plugin\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting routes again for each case also clears the request log, which the size check of 1 in
    // the second round relies on.
    tls_.set_routes({{"POST /token", {{{"status", 400}, {"body", "{\"error\":\"slow_down\"}"}}}}});
    Request request;
    request.method = "POST";
    request.url = tls_.url("/token");
    request.content_type = c.content_type;
    request.body = c.body;
    // read_error_body makes the 400 answer's body come back in the exchange.
    request.read_error_body = true;
    Exchange exchange = a->send(request);
    // A 400 status is still a kResponse outcome; only a failed exchange gives another outcome.
    EXPECT_EQ(exchange.outcome, Exchange::Outcome::kResponse) << exchange.error;
    EXPECT_EQ(exchange.status, 400);
    EXPECT_EQ(exchange.body, "{\"error\":\"slow_down\"}");
    Json requests = tls_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], c.body);
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], c.content_type);
    // Unlike get, send adds no version header.
    EXPECT_FALSE(requests[0]["headers"].contains("X-ODK-App"));
  }
}

TEST_F(HttpPeerTest, TimesOutWhetherBeforeTheAnswerOrInsideTheBody) {
  plain_.set_routes({{"GET /slow", {{{"stall", 3}, {"body", "late"}}}},
                     {"GET /slow-body", {{{"bodySize", 10}, {"stallBody", 3}}}}});
  auto a = agent(1);
  ASSERT_TRUE(a.ok());
  Request request;
  request.url = plain_.url("/slow");
  Exchange before = a->send(request);
  // Stalling before any answer gives kNoResponse, and the error text starts with the timeout
  // message.
  EXPECT_EQ(before.outcome, Exchange::Outcome::kNoResponse);
  EXPECT_EQ(before.error.rfind("Operation timed out", 0), 0u) << before.error;

  request.url = plain_.url("/slow-body");
  Exchange inside = a->send(request);
  EXPECT_EQ(inside.outcome, Exchange::Outcome::kBodyFailed);
  // Stalling inside the body gives kBodyFailed but keeps the status already received.
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.error.rfind("Operation timed out", 0), 0u) << inside.error;
}

}  // namespace
}  // namespace odk::http
