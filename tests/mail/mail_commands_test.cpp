/*
 * Tests the account-level mail commands: login_for turns an account and an optional typed secret
 * into a Credential, and test_connection counts the mailbox's messages. Secrets sit in an
 * in-memory backend under kSecretService and the key imap:acc for the account with id acc, and the
 * backend can be told to fail reads or writes. Microsoft accounts run against a token endpoint
 * fixture that records the request bodies and answers with the given fields. The connection test
 * uses the live server from the IMAP tests.
 */
#include "mail/mail_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/env_guard.h"
#include "support/identity_standin.h"
#include "support/memory_secrets.h"

namespace odk::mail {
namespace {

using testing::EnvGuard;

config::EmailAccount account(config::SignIn sign_in) {
  config::EmailAccount a;
  a.id = "acc";
  a.imap_host = "127.0.0.1";
  a.imap_port = 1;
  a.username = "u";
  a.mailbox = "INBOX";
  a.sign_in = sign_in;
  return a;
}

std::string outcome(const Result<Credential>& result) {
  if (!result.ok()) return result.error().display();
  // Reduces a Credential to its kind and secret, or to the error text, so each check is one string
  // comparison.
  return (result->kind == Credential::Kind::kPassword ? "password " : "token ") + result->secret;
}

// Only nullopt falls back to the store. An empty given string is used as an empty password, and a
// given secret wins over the stored one. A failed backend read is reported as a keyring error
// rather than as no saved password.
TEST(MailLoginFor, UsesTheGivenOrStoredSecret) {
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);
  auto password = account(config::SignIn::kPassword);
  auto microsoft = account(config::SignIn::kMicrosoft);
  EXPECT_EQ(outcome(login_for(secrets, password, std::nullopt)),
            "No saved password for this account; edit the account and enter it");
  EXPECT_EQ(outcome(login_for(secrets, microsoft, std::nullopt)),
            "This account isn't signed in to Microsoft; edit the account and click Sign in with "
            "Microsoft");
  EXPECT_EQ(outcome(login_for(secrets, password, std::string())), "password ");
  backend.put(config::kSecretService, "imap:acc", "stored");
  EXPECT_EQ(outcome(login_for(secrets, password, std::nullopt)), "password stored");
  EXPECT_EQ(outcome(login_for(secrets, password, std::string("given"))), "password given");

  backend.fail(testing::MemorySecretBackend::Op::kRead);
  EXPECT_EQ(outcome(login_for(secrets, password, std::nullopt)),
            "keyring error: Platform secure storage failure: the test store is down");
}

// test_connection refuses a missing or empty password before connecting, unlike login_for. For a
// Microsoft account the empty string is not taken as a secret, and the missing sign-in is reported
// instead.
TEST(MailTestConnection, AsksForAPasswordBeforeConnecting) {
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);
  struct Case {
    const char* name;
    config::SignIn sign_in;
    std::optional<std::string> password;
    const char* error;
  } cases[] = {
      {"no password", config::SignIn::kPassword, std::nullopt, "Enter the password to test"},
      {"empty password", config::SignIn::kPassword, "", "Enter the password to test"},
      {"microsoft without a token", config::SignIn::kMicrosoft, "",
       "This account isn't signed in to Microsoft; edit the account and click Sign in with "
       "Microsoft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto count = test_connection(secrets, account(c.sign_in), c.password);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().display(), c.error);
  }
}

class MicrosoftRefreshPeerTest : public testing::IdentityStandInTest {
 protected:
  MicrosoftRefreshPeerTest() : secrets_(backend_) {
    account_.id = "acc";
    account_.sign_in = config::SignIn::kMicrosoft;
    // The spaces test trimming; the request body shows client_id=own-app.
    account_.microsoft_client_id = " own-app ";
  }
  // Reads the backend directly, bypassing Secrets.
  std::optional<std::string> stored() const {
    return backend_.peek(config::kSecretService, "imap:acc");
  }

  testing::MemorySecretBackend backend_;
  config::Secrets secrets_;
  config::EmailAccount account_;
};

// The stored value is a refresh token: login_for exchanges it, returns the access token, and
// replaces r1 with the rotated r2.
TEST_F(MicrosoftRefreshPeerTest, ExchangesTheStoredRefreshTokenAndKeepsTheRotatedOne) {
  backend_.put(config::kSecretService, "imap:acc", "r1");
  reply_token({{"access_token", "at"}, {"refresh_token", "r2"}});
  EXPECT_EQ(outcome(login_for(secrets_, account_, std::nullopt)), "token at");
  EXPECT_EQ(stored(), "r2");
  EXPECT_EQ(bodies(),
            std::vector<std::string>{
                "grant_type=refresh_token&client_id=own-app&refresh_token=r1&scope=https"
                "%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access+openid"
                "+email"});
}

// Writes are set to fail, so any store attempt would surface as an error. An unchanged refresh
// token is not written back, and with a given secret the returned r9 is not stored either.
TEST_F(MicrosoftRefreshPeerTest, WritesNothingWhenTheTokenDidNotChangeOrWasGiven) {
  backend_.put(config::kSecretService, "imap:acc", "r1");
  backend_.fail(testing::MemorySecretBackend::Op::kWrite);
  reply_token({{"access_token", "at"}, {"refresh_token", "r1"}});
  EXPECT_EQ(outcome(login_for(secrets_, account_, std::nullopt)), "token at");
  reply_token({{"access_token", "at2"}, {"refresh_token", "r9"}});
  EXPECT_EQ(outcome(login_for(secrets_, account_, std::string("given"))), "token at2");
  EXPECT_EQ(stored(), "r1");
}

// A rotated token that cannot be saved fails the whole login instead of returning the access
// token, and r1 stays.
TEST_F(MicrosoftRefreshPeerTest, FailsWhenTheRotatedTokenCannotBeStored) {
  backend_.put(config::kSecretService, "imap:acc", "r1");
  backend_.fail(testing::MemorySecretBackend::Op::kWrite);
  reply_token({{"access_token", "at"}, {"refresh_token", "r2"}});
  EXPECT_EQ(outcome(login_for(secrets_, account_, std::nullopt)),
            "keyring error: Platform secure storage failure: the test store is down");
  EXPECT_EQ(stored(), "r1");
}

// invalid_grant and interaction_required both ask the user to sign in again; any other error is
// wrapped as a mail error. Either way the text stops before Trace ID, and the stored token is
// untouched.
TEST_F(MicrosoftRefreshPeerTest, ExplainsARefusedExchange) {
  backend_.put(config::kSecretService, "imap:acc", "r1");
  struct Case {
    const char* error;
    const char* text;
  } cases[] = {
      {"invalid_grant",
       "Your Microsoft sign-in has expired or was removed (Token revoked). Edit the account and "
       "click Sign in with Microsoft again."},
      {"interaction_required",
       "Your Microsoft sign-in has expired or was removed (Token revoked). Edit the account and "
       "click Sign in with Microsoft again."},
      {"temporarily_unavailable", "mail error: Microsoft sign-in failed: Token revoked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    reply_token({{"error", c.error}, {"error_description", "Token revoked Trace ID: 9"}}, 400);
    EXPECT_EQ(outcome(login_for(secrets_, account_, std::nullopt)), c.text);
    EXPECT_EQ(stored(), "r1");
  }
}

// The connection test against the Dovecot of tests/peers/imap.sh.
class MailCommandsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("ODK_IMAP_PORT"), nullptr); }
  config::EmailAccount carol(std::string host, std::string user, std::string mailbox) const {
    config::EmailAccount a = account(config::SignIn::kPassword);
    a.imap_host = std::move(host);
    // SetUp already checked that ODK_IMAP_PORT is set, so getenv is not null here.
    a.imap_port = static_cast<uint16_t>(std::atoi(std::getenv("ODK_IMAP_PORT")));
    a.username = std::move(user);
    a.mailbox = std::move(mailbox);
    return a;
  }

  EnvGuard trust_{"SSL_CERT_FILE", std::getenv("ODK_TEST_CA") ? std::getenv("ODK_TEST_CA") : ""};
  testing::MemorySecretBackend backend_;
  // Declared after backend_ so that the backend exists when Secrets is built with it; the same
  // order holds in MicrosoftRefreshPeerTest.
  config::Secrets secrets_{backend_};
};

TEST_F(MailCommandsPeerTest, CountsTheMessagesWithTheGivenOrStoredPassword) {
  // The spaces and tab around the host, user and mailbox must be trimmed for the connection to
  // succeed.
  auto spaced = carol(" localhost ", " carol\t", " INBOX ");
  auto given = test_connection(secrets_, spaced, std::string("carol-secret"));
  ASSERT_TRUE(given.ok()) << given.error().display();
  EXPECT_EQ(*given, 3u);

  backend_.put(config::kSecretService, "imap:acc", "carol-secret");
  // An empty given password falls back to the stored one here, and the wrong given password below
  // overrides the correct stored one.
  auto stored = test_connection(secrets_, carol("localhost", "carol", "INBOX"), std::string());
  ASSERT_TRUE(stored.ok()) << stored.error().display();
  EXPECT_EQ(*stored, 3u);

  auto wrong = test_connection(secrets_, carol("localhost", "carol", "INBOX"), std::string("x"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().display(), "mail error: No Response: Authentication failed.");
}

}  // namespace
}  // namespace odk::mail
