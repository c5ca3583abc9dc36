/*
 * Tests the secret store over an in-memory backend that keeps two services, the current one and a
 * legacy one. A read looks in the current service first. Only when nothing is there does it read
 * the legacy service, and it copies a legacy hit into the current service. Writes go to the
 * current service only, while removal erases from the current service and then the legacy one.
 * collect goes through accounts and senders with the same lookup, and any failed lookup fails it
 * as a whole.
 */
#include "config/secrets.h"

#include <gtest/gtest.h>

#include "support/memory_secrets.h"

namespace odk::config {
namespace {

using Op = testing::MemorySecretBackend::Op;

// The current and legacy helpers peek straight into one service, so assertions see what is stored
// there rather than what Secrets returns.
class SecretsTest : public ::testing::Test {
 protected:
  std::optional<std::string> current(std::string_view key) const {
    return backend_.peek(kSecretService, key);
  }
  std::optional<std::string> legacy(std::string_view key) const {
    return backend_.peek(kLegacySecretService, key);
  }

  testing::MemorySecretBackend backend_;
  // Declared after backend_ because members are built in declaration order, so the backend exists
  // before Secrets is given it.
  Secrets secrets_{backend_};
};

// The reads column counts backend reads. It is 1 when the current service holds the key, even as
// an empty string, and 2 when the legacy service had to be read too. For example, "legacy only"
// takes 2 reads and leaves "old" in the current service.
TEST_F(SecretsTest, GetPrefersTheCurrentServiceAndCarriesLegacyEntriesForward) {
  struct Case {
    const char* name;
    std::optional<std::string> in_current, in_legacy;
    std::optional<std::string> expected;
    int reads;
    std::optional<std::string> current_after;
  } cases[] = {
      {"both: the current one wins, legacy unread", "new", "old", "new", 1, "new"},
      {"legacy only: copied forward", std::nullopt, "old", "old", 2, "old"},
      {"nowhere", std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt},
      {"an empty secret is present", "", "old", "", 1, ""},
      {"secrets come back untrimmed", " p w\n", std::nullopt, " p w\n", 1, " p w\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend for each case keeps entries and read counts from leaking into the next case.
    testing::MemorySecretBackend backend;
    if (c.in_current) backend.put(kSecretService, "imap:a", *c.in_current);
    if (c.in_legacy) backend.put(kLegacySecretService, "imap:a", *c.in_legacy);
    Secrets secrets(backend);
    auto got = secrets.get("imap:a");
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(backend.reads(), c.reads);
    EXPECT_EQ(backend.peek(kSecretService, "imap:a"), c.current_after);
    // The legacy entry is never changed or erased by a read, whatever the case.
    EXPECT_EQ(backend.peek(kLegacySecretService, "imap:a"), c.in_legacy);
  }
}

// A failed copy forward fails the read even though the legacy value was found, and nothing reaches
// the current service. After heal, the same get copies the value forward.
TEST_F(SecretsTest, AFailedCopyForwardFailsTheReadAndIsTriedAgainLater) {
  backend_.put(kLegacySecretService, "imap:a", "old");
  backend_.fail(Op::kWrite, std::string(kSecretService));
  auto got = secrets_.get("imap:a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "keyring error: Platform secure storage failure: the test store is down");
  EXPECT_EQ(current("imap:a"), std::nullopt);
  EXPECT_EQ(legacy("imap:a"), "old");

  backend_.heal();
  EXPECT_EQ(*secrets_.get("imap:a"), "old");
  EXPECT_EQ(current("imap:a"), "old");
}

// A read error on the current service is returned after that single read, and the legacy service
// is not consulted.
TEST_F(SecretsTest, AFailedReadOfTheCurrentServiceNeverFallsBack) {
  backend_.put(kLegacySecretService, "imap:a", "old");
  backend_.fail(Op::kRead, std::string(kSecretService));
  auto got = secrets_.get("imap:a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), AppError::Kind::kKeyring);
  EXPECT_EQ(backend_.reads(), 1);
  EXPECT_EQ(current("imap:a"), std::nullopt);
}

// The second set overwrites the first, and the legacy entry stays as it was.
TEST_F(SecretsTest, SetWritesTheCurrentServiceOnly) {
  backend_.put(kLegacySecretService, "imap:a", "old");
  ASSERT_TRUE(secrets_.set("imap:a", "first").ok());
  ASSERT_TRUE(secrets_.set("imap:a", "second").ok());
  EXPECT_EQ(current("imap:a"), "second");
  EXPECT_EQ(legacy("imap:a"), "old");
}

// A key missing from both services still removes successfully.
TEST_F(SecretsTest, RemoveClearsBothServicesAndAcceptsAbsentEntries) {
  backend_.put(kSecretService, "imap:a", "new");
  backend_.put(kLegacySecretService, "imap:a", "old");
  backend_.put(kSecretService, "imap:b", "other");
  ASSERT_TRUE(secrets_.remove("imap:a").ok());
  EXPECT_EQ(current("imap:a"), std::nullopt);
  EXPECT_EQ(legacy("imap:a"), std::nullopt);
  EXPECT_EQ(current("imap:b"), "other");
  EXPECT_TRUE(secrets_.remove("imap:nowhere").ok());
}

// Removal erases the current service first and stops at the first erase that fails. A failure
// there leaves both entries, while a failure on legacy leaves the current one already gone.
TEST_F(SecretsTest, ARemoveThatFailsStopsWhereItFailed) {
  struct Case {
    const char* name;
    std::string failing_service;
    std::optional<std::string> current_after, legacy_after;
  } cases[] = {
      {"current fails: legacy untouched", std::string(kSecretService), "new", "old"},
      {"legacy fails: current already gone", std::string(kLegacySecretService), std::nullopt,
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemorySecretBackend backend;
    backend.put(kSecretService, "imap:a", "new");
    backend.put(kLegacySecretService, "imap:a", "old");
    backend.fail(Op::kErase, c.failing_service);
    Secrets secrets(backend);
    auto removed = secrets.remove("imap:a");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().kind(), AppError::Kind::kKeyring);
    EXPECT_EQ(backend.peek(kSecretService, "imap:a"), c.current_after);
    EXPECT_EQ(backend.peek(kLegacySecretService, "imap:a"), c.legacy_after);
  }
}

// Account passwords are kept under "imap:<account>" and file passwords under
// "statement:<account>:<sender>". Both go through the same legacy fallback, and deleting a file
// password leaves the account password alone.
TEST_F(SecretsTest, AccountAndStatementSecretsLiveUnderTheirEntryKeys) {
  ASSERT_TRUE(secrets_.set_account_password("acc-1", "pw").ok());
  EXPECT_EQ(current("imap:acc-1"), "pw");

  backend_.put(kLegacySecretService, "statement:acc-1:snd-2", "file-pw");
  EXPECT_EQ(*secrets_.file_password("acc-1", "snd-2"), "file-pw");
  EXPECT_EQ(current("statement:acc-1:snd-2"), "file-pw");

  ASSERT_TRUE(secrets_.delete_file_password("acc-1", "snd-2").ok());
  EXPECT_EQ(current("statement:acc-1:snd-2"), std::nullopt);
  EXPECT_EQ(legacy("statement:acc-1:snd-2"), std::nullopt);
  EXPECT_EQ(current("imap:acc-1"), "pw");
}

EmailAccount account_with(std::string id, std::vector<std::pair<std::string, bool>> senders) {
  EmailAccount account;
  account.id = std::move(id);
  for (auto& [sender_id, flagged] : senders) {
    WatchedSender sender;
    sender.id = sender_id;
    sender.has_file_password = flagged;
    account.senders.push_back(sender);
  }
  return account;
}

// The result lists, for each account in order, its imap entry if one is stored, then its flagged
// senders in order. a1 has no imap entry and s2 is unflagged, so neither appears.
TEST_F(SecretsTest, CollectGathersTheStoredSecretsOfFlaggedSendersInOrder) {
  const std::vector<EmailAccount> accounts = {
      account_with("a1", {{"s1", true}, {"s2", false}, {"s3", true}}),
      account_with("a2", {{"s4", true}}),
  };
  backend_.put(kSecretService, "statement:a1:s1", "file-1");
  backend_.put(kSecretService, "statement:a1:s2", "not flagged, left out");
  backend_.put(kLegacySecretService, "statement:a1:s3", "file-3");
  backend_.put(kSecretService, "imap:a2", "pw-2");
  backend_.put(kSecretService, "statement:a2:s4", "file-4");
  auto collected = secrets_.collect(accounts);
  ASSERT_TRUE(collected.ok()) << collected.error().display();
  const std::vector<StoredSecret> expected = {
      {"statement:a1:s1", "file-1"},
      {"statement:a1:s3", "file-3"},
      {"imap:a2", "pw-2"},
      {"statement:a2:s4", "file-4"},
  };
  EXPECT_EQ(*collected, expected);
  EXPECT_EQ(current("statement:a1:s3"), "file-3") << "collecting carries legacy entries forward";
}

// The imap entry is found in the current service, but s1's entry is not, so its lookup reads the
// failing legacy service. No partial list comes back.
TEST_F(SecretsTest, CollectGivesNothingBackWhenALookupFails) {
  backend_.put(kSecretService, "imap:a1", "pw");
  backend_.fail(Op::kRead, std::string(kLegacySecretService));
  auto collected = secrets_.collect({account_with("a1", {{"s1", true}})});
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().kind(), AppError::Kind::kKeyring);
}

}  // namespace
}  // namespace odk::config
