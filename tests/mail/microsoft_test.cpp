/*
 * Tests the Microsoft sign-in helpers of the mail code. They cover how an error reply's
 * description is read, how the application id is chosen from the given text or from the
 * ODK_MICROSOFT_CLIENT_ID environment variable, and how device-code results turn into the
 * interface's JSON. The fixture tests send the start and poll requests to a test HTTP peer whose
 * routes each case sets. They then check both the parsed result and the request the peer recorded.
 * Each EnvGuard is scoped to its block, so the built-in id set in one block does not reach the
 * code after it.
 */
#include "mail/microsoft.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mail/mail_commands.h"
#include "support/env_guard.h"
#include "support/identity_standin.h"
#include "util/base64.h"
#include "util/json.h"

namespace odk::mail {
namespace {

using testing::EnvGuard;

// Only the text before "Trace ID:" is kept, with spaces trimmed, so "The grant has expired.  Trace
// ID: 12 ..." becomes "The grant has expired.". When that leaves nothing, or the description is
// missing or not a string, the error code is used instead. A reply with neither field, or one that
// is not an object, gives an empty string.
TEST(MicrosoftErrorDescription, PrefersTheDescriptionWithoutItsTrace) {
  struct Case {
    const char* name;
    const char* reply;
    const char* description;
  } cases[] = {
      {"trace cut and trimmed",
       R"({"error":"invalid_grant","error_description":"The grant has expired.  Trace ID: 12 Correlation ID: 34"})",
       "The grant has expired."},
      {"no description falls back to the code", R"({"error":"invalid_client"})", "invalid_client"},
      {"blank description falls back", R"({"error":"x","error_description":"  Trace ID: 1"})", "x"},
      {"description not a string", R"({"error":"x","error_description":5})", "x"},
      {"nothing", R"({})", ""},
      {"not an object", R"([1])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parsed reply is dereferenced without a check, so every reply in the table must be valid
    // JSON.
    EXPECT_EQ(identity_error_description(*json::parse(c.reply)), c.description);
  }
}

// A given id is trimmed of whitespace, including the no-break space U+00A0. A blank one falls back
// to the id in the environment. When that is empty too, the result is an error that asks for the
// id of the user's own app registration.
TEST(MicrosoftApplicationId, TrimsTheGivenIdOrUsesTheBuiltInOne) {
  {
    EnvGuard builtin("ODK_MICROSOFT_CLIENT_ID", "built-in");
    EXPECT_EQ(*application_id(" given\t"), "given");
    EXPECT_EQ(*application_id(" \u00a0 "), "built-in");
    EXPECT_EQ(*application_id(""), "built-in");
  }
  // An empty variable counts as having no built-in id at all.
  EnvGuard none("ODK_MICROSOFT_CLIENT_ID", "");
  auto missing = application_id(" ");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "This program has no built-in Microsoft application id; enter the application (client) "
            "id of your Microsoft app registration for the account and try again.");
}

TEST(MicrosoftApplicationId, SaysWhetherTheProgramHasOneOfItsOwn) {
  {
    EnvGuard builtin("ODK_MICROSOFT_CLIENT_ID", "built-in");
    // The info carries only the flag and never the id itself.
    EXPECT_EQ(microsoft_app_info(), (Json{{"builtIn", true}}));
  }
  EnvGuard none("ODK_MICROSOFT_CLIENT_ID", "");
  EXPECT_EQ(microsoft_app_info(), (Json{{"builtIn", false}}));
}

// The interface form uses camelCase keys. A poll that is not done prints only its status, while a
// done one also carries the refresh token and the email, even when the email is empty.
TEST(MicrosoftSignIn, RepliesInTheInterfaceForm) {
  EXPECT_EQ(json::dump(Json(DeviceCode{"ABC", "https://microsoft.com/devicelogin", "dc", 5, 900})),
            R"({"userCode":"ABC","verificationUri":"https://microsoft.com/devicelogin",)"
            R"("deviceCode":"dc","interval":5,"expiresIn":900})");
  EXPECT_EQ(json::dump(Json(SignInPoll{})), R"({"status":"pending"})");
  EXPECT_EQ(json::dump(Json(SignInPoll{true, "r", ""})),
            R"({"status":"done","refreshToken":"r","email":""})");
}

// The identity requests against the plain stand-in of tests/peers/http.sh.
class MicrosoftPeerTest : public testing::IdentityStandInTest {
 protected:
  // Every fixture test starts with a built-in id, so a blank client id resolves to "built-in".
  EnvGuard builtin_{"ODK_MICROSOFT_CLIENT_ID", "built-in"};
};

// The form-encoded scope that ends every device-code request: IMAP access, offline_access for a
// refresh token, and openid and email for the identity token.
const char* kScopeForm =
    "scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access+openid+email";

TEST_F(MicrosoftPeerTest, StartsTheDeviceCodeSignIn) {
  // The reply has no expires_in, so the result carries the default of 900.
  standin_.set_routes({{"POST /common/oauth2/v2.0/devicecode",
                        {{{"body", R"({"user_code":"ABCD","verification_uri":"https://v",)"
                                   R"("device_code":"dc1","interval":5.0})"}}}}});
  struct Case {
    const char* client_id;
    const char* sent;
  } cases[] = {{" my-app ", "my-app"}, {"  ", "built-in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client_id);
    auto code = microsoft_sign_in_start(c.client_id);
    ASSERT_TRUE(code.ok()) << code.error().display();
    EXPECT_EQ(*code, (DeviceCode{"ABCD", "https://v", "dc1", 5, 900}));
    // The last recorded request is the one this case made. It must be a form post without the
    // X-ODK-App header, whose client_id is the trimmed given id or, for a blank one, the built-in
    // id.
    Json requests = standin_.requests();
    ASSERT_FALSE(requests.empty());
    const Json& last = requests.back();
    EXPECT_EQ(last["path"], "/common/oauth2/v2.0/devicecode");
    EXPECT_EQ(last["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    EXPECT_FALSE(last["headers"].contains("X-ODK-App"));
    EXPECT_EQ(last["body"], std::string("client_id=") + c.sent + "&" + kScopeForm);
  }
}

// Counts are read strictly. An interval or expiry that is negative, a string, null or written with
// an exponent falls back to 5 and 900. Codes that are not strings become empty strings.
TEST_F(MicrosoftPeerTest, ReadsTheCountsOfTheDeviceCodeStrictly) {
  struct Case {
    const char* reply;
    DeviceCode code;
  } cases[] = {
      {R"({"device_code":"d","interval":7,"expires_in":600})", {"", "", "d", 7, 600}},
      {R"({"device_code":"d","interval":-1,"expires_in":"600"})", {"", "", "d", 5, 900}},
      {R"({"device_code":"d","interval":1e1,"expires_in":null})", {"", "", "d", 5, 900}},
      {R"({"device_code":42,"user_code":1})", {"", "", "", 5, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    standin_.set_routes({{"POST /common/oauth2/v2.0/devicecode", {{{"body", c.reply}}}}});
    auto code = start_device_sign_in("app");
    ASSERT_TRUE(code.ok()) << code.error().display();
    EXPECT_EQ(*code, c.code);
  }
}

// A JSON error reply is explained with its description cut before the trace ID. A body that is not
// JSON gives one generic message whatever its status.
TEST_F(MicrosoftPeerTest, ExplainsAFailedStart) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {"no device code", 400,
       R"({"error":"invalid_client","error_description":"AADSTS700016: App not found. Trace ID: 1"})",
       "mail error: Microsoft didn't start the sign-in: AADSTS700016: App not found."},
      {"not json", 502, "<html>Bad gateway</html>",
       "mail error: unexpected reply from Microsoft's sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.set_routes(
        {{"POST /common/oauth2/v2.0/devicecode", {{{"status", c.status}, {"body", c.body}}}}});
    auto code = start_device_sign_in("app");
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().display(), c.error);
  }
}

TEST_F(MicrosoftPeerTest, SaysWhenMicrosoftCannotBeReached) {
  // Pointing the login URL at port 1 on the loopback address makes the connection fail. The
  // message wraps the transport's own text in parentheses, so only its start and its closing
  // advice are compared.
  EnvGuard closed("ODK_MICROSOFT_LOGIN_URL", "http://127.0.0.1:1");
  auto code = start_device_sign_in("app");
  ASSERT_FALSE(code.ok());
  const std::string text = code.error().display();
  EXPECT_EQ(text.rfind("mail error: couldn't reach Microsoft's sign-in (Failed to connect", 0), 0u)
      << text;
  const std::string tail = "). Check your internet connection and try again.";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Builds a token of three dot-separated parts whose middle part is the claims as URL-safe base64;
// the poll cases expect the email to come from that middle part.
std::string id_token(const Json& claims) {
  return "eyJhbGciOiJub25lIn0." + base64::encode(json::dump(claims), base64::Alphabet::kUrlSafe) +
         ".sig";
}

// A 400 reply with authorization_pending or slow_down stays pending, expired and declined codes
// get their own messages, and any other error shows its description. A 200 reply must hold a
// refresh token. The email comes from the email claim first, then preferred_username, and is empty
// when the identity token is missing or unreadable.
TEST_F(MicrosoftPeerTest, PollsUntilTheSignInIsDone) {
  struct Case {
    const char* name;
    int status;
    Json reply;
    std::string outcome;
  } cases[] = {
      {"pending", 400, {{"error", "authorization_pending"}}, R"({"status":"pending"})"},
      {"slow down is pending too", 400, {{"error", "slow_down"}}, R"({"status":"pending"})"},
      {"expired",
       400,
       {{"error", "expired_token"}},
       "The code expired. Click Sign in with Microsoft again."},
      {"declined",
       400,
       {{"error", "authorization_declined"}},
       "The sign-in was declined on Microsoft's page."},
      {"other error",
       400,
       {{"error", "bad_verification_code"}, {"error_description", "Bad code"}},
       "mail error: Microsoft sign-in failed: Bad code"},
      {"no refresh token",
       200,
       {{"access_token", "a"}},
       "mail error: Microsoft signed you in but didn't allow staying signed in; try again."},
      {"no identity token",
       200,
       {{"refresh_token", "r"}},
       R"({"status":"done","refreshToken":"r","email":""})"},
      {"email claim first",
       200,
       {{"refresh_token", "r"},
        {"id_token", id_token({{"preferred_username", "p@x"}, {"email", "e@x"}})}},
       R"({"status":"done","refreshToken":"r","email":"e@x"})"},
      {"preferred user name without email",
       200,
       {{"refresh_token", "r"}, {"id_token", id_token({{"preferred_username", "p@x"}})}},
       R"({"status":"done","refreshToken":"r","email":"p@x"})"},
      {"unreadable identity token",
       200,
       {{"refresh_token", "r"}, {"id_token", "no-dots"}},
       R"({"status":"done","refreshToken":"r","email":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply_token(c.reply, c.status);
    // The client id " app " is trimmed, and the device code is form-encoded, so "dc 1" is sent as
    // "dc+1".
    auto poll = microsoft_sign_in_poll(" app ", "dc 1");
    EXPECT_EQ(poll.ok() ? json::dump(Json(*poll)) : poll.error().display(), c.outcome);
    // Every case expects exactly one token request body, so a poll sends one request and does not
    // retry, even on a pending reply.
    EXPECT_EQ(bodies(), std::vector<std::string>{
                            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&"
                            "client_id=app&device_code=dc+1"});
  }
}

}  // namespace
}  // namespace odk::mail
