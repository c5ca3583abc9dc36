/*
 * Exercises the commands that save, list and delete email accounts and their watched senders,
 * against a config.yaml in a temporary folder and an in-memory secret backend. The fixture loads a
 * ConfigStore from that folder, wraps it in a SharedStore, and hands each command a Secrets object
 * over the memory backend, so every test can check the file on disk, the store in memory and the
 * stored secrets. Most tests pin down the order of effects: input is validated before anything is
 * touched, a failed secret store leaves the file unwritten, and a failed file write keeps the old
 * secrets. The last test kills each command's write at any moment and expects the old or the new
 * file, whole.
 */
#include "config/account_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/config_kills.h"
#include "support/file_size_limit.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::config {
namespace {

using Op = testing::MemorySecretBackend::Op;

// Each test gets a fresh temporary folder and a store loaded from config.yaml in it, which may not
// exist yet. The members are declared so that dir_ exists before store_ is built from it and
// backend_ exists before secrets_ refers to it.
class AccountCommandsTest : public ::testing::Test {
 protected:
  AccountCommandsTest() : store_(load(dir_ / "config.yaml")) {}

  // ASSERT can't be used in a function that returns a value, so a failed load is only recorded
  // with ADD_FAILURE before value() is taken.
  static ConfigStore load(const std::filesystem::path& path) {
    auto store = ConfigStore::load(path);
    if (!store.ok()) ADD_FAILURE() << store.error().display();
    return std::move(store).value();
  }

  // A complete account that passes every check.
  EmailAccount account(std::string id = "req-id") const {
    // Every field is filled so that all of save_account's checks pass; tests change one field to
    // trigger a single failure.
    EmailAccount a;
    a.id = std::move(id);
    a.provider_id = "custom";
    a.label = "Main";
    a.email = "me@mail.example";
    a.imap_host = "imap.mail.example";
    a.imap_port = 993;
    a.username = "me@mail.example";
    a.mailbox = "INBOX";
    // The save folder sits inside the temporary folder, and saving is expected to create it.
    a.save_path = (dir_ / "Statements").string();
    a.enabled = true;
    return a;
  }
  // Tests pass an empty id to mean a new sender.
  static WatchedSender sender(std::string id, std::string address) {
    WatchedSender s;
    s.id = std::move(id);
    s.address = std::move(address);
    s.institution = "Bank";
    return s;
  }

  // The password defaults to "pw" so a new account passes the password check; pass std::nullopt to
  // send none.
  Result<EmailAccount> save(EmailAccount a, std::optional<std::string> password = "pw") {
    return save_account(store_, secrets_, {std::move(a), std::move(password)});
  }
  // A stored account with its password, returning its id.
  std::string stored_account(SignIn sign_in = SignIn::kPassword) {
    auto a = account();
    a.sign_in = sign_in;
    // Every call asks for the same id "req-id", but a new account gets a new id, so repeated calls
    // give distinct accounts, as the order and deletion tests rely on.
    auto saved = save(a, "stored-secret");
    EXPECT_TRUE(saved.ok()) << saved.error().display();
    // After a failed save, an empty id is returned so the test can go on; the EXPECT above has
    // already marked it failed.
    return saved.ok() ? saved->id : "";
  }
  // With no file password given, no statement secret is written for the sender.
  Result<WatchedSender> add_sender(const std::string& account_id, WatchedSender s,
                                   std::optional<std::string> file_password = std::nullopt) {
    return save_sender(store_, secrets_, account_id, std::move(s), std::move(file_password));
  }
  // The accounts as the file on disk holds them.
  std::vector<EmailAccount> on_disk() const { return load(dir_ / "config.yaml").file().accounts; }
  // Reads the backend directly, bypassing Secrets, and only under kSecretService; legacy entries
  // are checked with backend_.peek and kLegacySecretService.
  std::optional<std::string> current(const std::string& key) const {
    return backend_.peek(kSecretService, key);
  }

  testing::TempDir dir_;
  SharedStore store_;
  testing::MemorySecretBackend backend_;
  Secrets secrets_{backend_};
};

// The id sent with a new account is replaced and any senders it carried are dropped; the password
// is stored under "imap:" plus the new id, never under the sent id.
TEST_F(AccountCommandsTest, ANewAccountGetsANewIdAndNoSendersWhateverItSent) {
  auto a = account("chosen-by-the-page");
  a.senders = {sender("s1", "a@bank.example"), sender("s2", "b@bank.example")};
  auto saved = save(a, "app-password");
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  // A new id is 36 characters long.
  EXPECT_EQ(saved->id.size(), 36u);
  EXPECT_NE(saved->id, "chosen-by-the-page");
  EXPECT_TRUE(saved->senders.empty());
  EXPECT_EQ(current("imap:" + saved->id), "app-password");
  EXPECT_EQ(current("imap:chosen-by-the-page"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "Statements"));
  auto disk = on_disk();
  ASSERT_EQ(disk.size(), 1u);
  // The returned account equals the one on disk, so the caller sees the stored form.
  EXPECT_EQ(disk[0], *saved);
}

// Senders change only through save_sender; save_account keeps the stored list whatever list it is
// sent.
TEST_F(AccountCommandsTest, SavingAStoredAccountKeepsItsStoredSenders) {
  const auto id = stored_account();
  ASSERT_TRUE(add_sender(id, sender("", "statements@bank.example")).ok());
  // Taken after add_sender, so it holds the sender with the id the store gave it.
  const auto stored_senders = on_disk()[0].senders;

  auto a = account(id);
  a.label = "Renamed";
  a.senders = {sender("other", "x@y.example")};
  // With std::nullopt as the password, the stored secret is left as it was.
  auto saved = save(a, std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_EQ(saved->id, id);
  EXPECT_EQ(saved->senders, stored_senders);
  EXPECT_EQ(on_disk()[0].senders, stored_senders);
  EXPECT_EQ(on_disk()[0].label, "Renamed");
  EXPECT_EQ(current("imap:" + id), "stored-secret") << "no password leaves the secret untouched";

  // A password sent with an existing account replaces its stored secret.
  ASSERT_TRUE(save(a, "new-secret").ok());
  EXPECT_EQ(current("imap:" + id), "new-secret");
}

TEST_F(AccountCommandsTest, SaveAccountRefusesIncompleteAccountsBeforeTouchingAnything) {
  // Each case changes one field of a valid account, or only the password, and gives the message of
  // the first failed check.
  struct Case {
    const char* name;
    std::function<void(EmailAccount&)> change;
    std::optional<std::string> password;
    const char* message;
  } cases[] = {
      {"blank label", [](auto& a) { a.label = "   "; }, "pw", "Label is required"},
      {"label is checked first",
       [](auto& a) {
         // With both fields blank, only the label message comes back, so checking stops at the
         // first failure.
         a.label = "";
         a.email = "";
       },
       "pw", "Label is required"},
      {"email", [](auto& a) { a.email = "\t"; }, "pw", "Email is required"},
      {"host", [](auto& a) { a.imap_host = ""; }, "pw", "IMAP host is required"},
      {"username", [](auto& a) { a.username = "\u00a0"; }, "pw", "Username is required"},
      {"mailbox", [](auto& a) { a.mailbox = ""; }, "pw", "Mailbox is required"},
      {"save path", [](auto& a) { a.save_path = " "; }, "pw", "Save path is required"},
      {"port 0", [](auto& a) { a.imap_port = 0; }, "pw", "IMAP port is required"},
      {"username with a line break", [](auto& a) { a.username = "me\r\nA1 LOGOUT"; }, "pw",
       "Username can't contain a line break or a NUL character"},
      {"host with a line break", [](auto& a) { a.imap_host = "imap.example\r\nx"; }, "pw",
       "IMAP host can't contain a line break or a NUL character"},
      {"email with a line break", [](auto& a) { a.email = "me@example.com\nBcc: x"; }, "pw",
       "Email can't contain a line break or a NUL character"},
      {"mailbox with NUL", [](auto& a) { a.mailbox = std::string("IN\0BOX", 6); }, "pw",
       "Mailbox can't contain a line break or a NUL character"},
      // Such a password was stored and then failed at every sign-in.
      {"password with a line break", [](auto&) {}, "pw\r\nA1 LOGOUT",
       "Password can't contain a line break or a NUL character"},
      {"password with NUL", [](auto&) {}, std::string("p\0w", 3),
       "Password can't contain a line break or a NUL character"},
      {"new password account without password", [](auto&) {}, std::nullopt,
       "Password is required for a new account"},
      {"an empty password is none", [](auto&) {}, "", "Password is required for a new account"},
      {"new Microsoft account without token", [](auto& a) { a.sign_in = SignIn::kMicrosoft; },
       std::nullopt, "Sign in with Microsoft first"},
  };
  // Blank is judged after trimming, so a tab or a no-break space counts as blank. An empty
  // password counts as none, and a new kMicrosoft account with no secret gets its own message
  // instead of the password one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = account();
    c.change(a);
    auto saved = save(a, c.password);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().display(), c.message);
  }
  // No case stored a secret, wrote config.yaml or created the save folder, so validation runs
  // before any of these.
  EXPECT_TRUE(backend_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.yaml"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Statements"));
}

TEST_F(AccountCommandsTest, ASavePathWhereNoFolderCanBeMadeStoresNothing) {
  // A regular file under the save path means no folder can be created there.
  ASSERT_TRUE(fs::write_file(dir_ / "file", "x").ok());
  auto a = account();
  a.save_path = (dir_ / "file" / "Statements").string();
  auto saved = save(a, "pw");
  ASSERT_FALSE(saved.ok());
  // The save fails with the operating system's message, and neither a secret nor config.yaml is
  // written.
  EXPECT_EQ(saved.error().display(), "Cannot use save path: Not a directory (os error 20)");
  EXPECT_TRUE(backend_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.yaml"));
}

// Checks and folder creation use the trimmed text: the padded path creates dir_/Saved, yet the
// account keeps the padding as sent.
TEST_F(AccountCommandsTest, TextsAreCheckedTrimmedButStoredAsSent) {
  auto a = account();
  a.label = "  Main  ";
  a.save_path = "  " + (dir_ / "Saved").string() + " ";
  auto saved = save(a, "pw");
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "Saved"));
  EXPECT_EQ(saved->label, "  Main  ");
  EXPECT_EQ(saved->save_path, a.save_path);
}

// A stored password must not be sent as a refresh token, nor a refresh token to the IMAP host.
TEST_F(AccountCommandsTest, ChangingTheSignInKindWithoutANewSecretDropsTheOldOne) {
  // Each case stores an account of one sign-in kind and saves it as the other kind with no secret.
  struct Case {
    const char* name;
    SignIn from, to;
  } cases[] = {
      {"password to Microsoft", SignIn::kPassword, SignIn::kMicrosoft},
      {"Microsoft to password", SignIn::kMicrosoft, SignIn::kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = stored_account(c.from);
    // A stray entry for the same key under the legacy service shows that the change removes it
    // from both services.
    backend_.put(kLegacySecretService, "imap:" + id, "older-secret");
    auto a = account(id);
    a.sign_in = c.to;
    // With the kind changed and no new secret, the old secret is erased, not carried over.
    auto saved = save(a, std::nullopt);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->sign_in, c.to);
    EXPECT_EQ(current("imap:" + id), std::nullopt);
    EXPECT_EQ(backend_.peek(kLegacySecretService, "imap:" + id), std::nullopt);
  }
}

// When the write of config.yaml fails during a change of sign-in kind, the file bytes and the old
// secret both stay as they were.
TEST_F(AccountCommandsTest, AFailedWriteOnAChangeOfSignInKindKeepsTheOldSecret) {
  const auto id = stored_account(SignIn::kPassword);
  const auto before = *fs::read_file(dir_ / "config.yaml");
  auto a = account(id);
  a.sign_in = SignIn::kMicrosoft;
  // Starts as an error so the result can be assigned inside the block below; "not run" would show
  // if save were skipped.
  Result<EmailAccount> saved = AppError::invalid("not run");
  {
    testing::FileSizeLimit no_room;  // the write of config.yaml fails, whoever runs the test
    // The size limit lasts only for this block, so the file can be read back below.
    saved = save(a, std::nullopt);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(*fs::read_file(dir_ / "config.yaml"), before);
  EXPECT_EQ(current("imap:" + id), "stored-secret");
}

// A secret sent with the change of kind is stored under the same "imap:" key.
TEST_F(AccountCommandsTest, ChangingTheSignInKindWithANewTokenStoresIt) {
  const auto id = stored_account(SignIn::kPassword);
  auto a = account(id);
  a.sign_in = SignIn::kMicrosoft;
  ASSERT_TRUE(save(a, "refresh-token").ok());
  EXPECT_EQ(current("imap:" + id), "refresh-token");
}

// The secret is written before config.yaml: when the backend refuses the write, the save fails
// with a keyring error and the account is neither on disk nor in memory.
TEST_F(AccountCommandsTest, AFailedPasswordStoreLeavesTheConfigurationUnwritten) {
  backend_.fail(Op::kWrite);
  auto saved = save(account(), "pw");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::kKeyring);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.yaml"));
  EXPECT_TRUE(list_accounts(store_).empty());
}

TEST_F(AccountCommandsTest, SenderAddressesAreCheckedAndTrimmed) {
  const auto id = stored_account();
  const std::string bad_char =
      "The sender address has a character that can't be in an email address: '{}'. Use "
      "statements@bank.example or @bank.example.";
  // Builds the bad-character message by putting the character where "{}" stands.
  auto with = [&](const char* c) {
    std::string out = bad_char;
    return out.replace(out.find("{}"), 2, c);
  };
  const std::string no_at =
      "The sender needs an @: a full address (statements@bank.example) or a domain "
      "(@bank.example).";
  // An empty error means the address is accepted, and stored is the trimmed address expected back.
  struct Case {
    std::string address;
    std::string error;   // empty: accepted
    std::string stored;  // the address as stored when accepted
  } cases[] = {
      {"  statements@bank.example \t", "", "statements@bank.example"},
      {"@bank.example", "", "@bank.example"},
      {"k\u00e4ytt\u00e4j\u00e4@pankki.example", "", "k\u00e4ytt\u00e4j\u00e4@pankki.example"},
      {"", "Sender address is required", ""},
      {" \u2003 ", "Sender address is required", ""},
      {"state ments@bank.example", with(" "), ""},
      {"a,b@bank.example", with(","), ""},
      {"Bank <a@bank.example>", with(" "), ""},
      {"<a@bank.example>", with("<"), ""},
      {"a@bank.example;", with(";"), ""},
      {"a\u00a0b@bank.example", with("\u00a0"), ""},
      {"bank.example", no_at, ""},
      {"statements@", "'statements@' doesn't look like an address or @domain.", ""},
      {"a@b@bank.example", "'a@b@bank.example' doesn't look like an address or @domain.", ""},
      {"a@.bank.example", "'a@.bank.example' doesn't look like an address or @domain.", ""},
      {"a@bank.example.", "'a@bank.example.' doesn't look like an address or @domain.", ""},
      {"a\r\nb@bank.example", "Sender address can't contain a line break or a NUL character", ""},
      {std::string("a\0b@bank.example", 16),
       "Sender address can't contain a line break or a NUL character", ""},
  };
  // Surrounding whitespace, even an em space, is trimmed, while a space or no-break space inside
  // is a bad character, and non-ASCII letters are accepted. An address needs text after the @,
  // only one @, and a domain that neither starts nor ends with a dot. Each accepted address is
  // deleted again so the next case doesn't hit the duplicate check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto saved = add_sender(id, sender("", c.address));
    if (c.error.empty()) {
      ASSERT_TRUE(saved.ok()) << saved.error().display();
      EXPECT_EQ(saved->address, c.stored);
      ASSERT_TRUE(delete_sender(store_, secrets_, id, saved->id).ok());
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().display(), c.error);
    }
  }
  // Every accepted sender was removed again, so the list on disk is empty.
  EXPECT_TRUE(on_disk()[0].senders.empty());
}

// A line break in the subject filter is refused, but unlike the address, a valid filter is stored
// untrimmed.
TEST_F(AccountCommandsTest, ASubjectFilterCannotBreakTheMailSearch) {
  const auto id = stored_account();
  auto s = sender("", "a@bank.example");
  s.subject_contains = "Statement\r\nA2 DELETE INBOX";
  auto saved = add_sender(id, s);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(),
            "Subject filter can't contain a line break or a NUL character");

  s.subject_contains = "  Monthly statement ";
  saved = add_sender(id, s);
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_EQ(saved->subject_contains, "  Monthly statement ") << "stored as it came";
}

TEST_F(AccountCommandsTest, TheParserPluginMustBeAParserPluginFileName) {
  const auto id = stored_account();
  // A blank name becomes none and surrounding spaces are trimmed. A name must end in .yaml and
  // contain "parser" or "rule", with no path part; my-rules.yaml passes that rule but is still
  // refused as not a parser plugin. Error messages quote the trimmed name.
  struct Case {
    std::optional<std::string> given;
    std::string error;
    std::optional<std::string> stored;
  } cases[] = {
      {std::nullopt, "", std::nullopt},
      {"   ", "", std::nullopt},
      {" bank-parser.yaml ", "", "bank-parser.yaml"},
      {"my-rules.yaml", "my-rules.yaml isn't a parser plugin", std::nullopt},
      {" statement.yaml",
       "'statement.yaml' isn't a valid plugin file name: it must end in .yaml "
       "and contain 'parser' or 'rule'",
       std::nullopt},
      {"../bank-parser.yaml",
       "'../bank-parser.yaml' isn't a valid plugin file name: it must end "
       "in .yaml and contain 'parser' or 'rule'",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(none)"));
    auto s = sender("", "a@bank.example");
    s.parser_plugin = c.given;
    auto saved = add_sender(id, s);
    if (c.error.empty()) {
      ASSERT_TRUE(saved.ok()) << saved.error().display();
      EXPECT_EQ(saved->parser_plugin, c.stored);
      ASSERT_TRUE(delete_sender(store_, secrets_, id, saved->id).ok());
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().display(), c.error);
    }
  }
}

// Duplicates are found ignoring case and only within one account; the message quotes the address
// as it was sent.
TEST_F(AccountCommandsTest, AnAddressIsWatchedOncePerAccountWhateverItsCase) {
  const auto id = stored_account();
  auto first = add_sender(id, sender("", "Statements@Bank.example"));
  ASSERT_TRUE(first.ok());

  auto twice = add_sender(id, sender("", "statements@bank.EXAMPLE"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().display(), "statements@bank.EXAMPLE is already watched on this account");

  // Saving the stored sender again, with its own id, edits it in place instead of counting as a
  // duplicate.
  auto again = *first;
  again.institution = "Renamed bank";
  auto resaved = add_sender(id, again);
  ASSERT_TRUE(resaved.ok()) << resaved.error().display();
  EXPECT_EQ(resaved->id, first->id);
  ASSERT_EQ(on_disk()[0].senders.size(), 1u);
  EXPECT_EQ(on_disk()[0].senders[0].institution, "Renamed bank");

  // The same address on another account is fine.
  const auto other = stored_account();
  EXPECT_TRUE(add_sender(other, sender("", "statements@bank.example")).ok());
}

// The id sent with a new sender is ignored, and each new sender gets a distinct 36-character id.
TEST_F(AccountCommandsTest, ANewSenderGetsANewIdAndKeepsItsPlace) {
  const auto id = stored_account();
  auto a = add_sender(id, sender("page-id", "a@bank.example"));
  auto b = add_sender(id, sender("page-id", "b@bank.example"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id, "page-id");
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->id.size(), 36u);

  // Editing a sender keeps its place in the list: the edited one stays first.
  auto changed = *a;
  changed.address = "a2@bank.example";
  ASSERT_TRUE(add_sender(id, changed).ok());
  auto senders = on_disk()[0].senders;
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0].address, "a2@bank.example");
  EXPECT_EQ(senders[1].address, "b@bank.example");
}

TEST_F(AccountCommandsTest, TheFilePasswordFollowsHasFilePassword) {
  const auto id = stored_account();
  auto saved = add_sender(id, sender("", "a@bank.example"), "pdf-pw");
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->has_file_password);
  // The statement secret is keyed by "statement:", the account id, ":" and the sender id.
  const auto key = "statement:" + id + ":" + saved->id;
  EXPECT_EQ(current(key), "pdf-pw");

  // No password and the flag set: the stored one stays.
  ASSERT_TRUE(add_sender(id, *saved, std::nullopt).ok());
  // An empty file password counts as none here too.
  ASSERT_TRUE(add_sender(id, *saved, "").ok());
  EXPECT_EQ(current(key), "pdf-pw");

  // The flag cleared: the entry goes from both services.
  backend_.put(kLegacySecretService, key, "old-pdf-pw");
  // The legacy entry planted above shows that clearing the flag erases the key under both
  // services.
  auto cleared = *saved;
  cleared.has_file_password = false;
  auto resaved = add_sender(id, cleared);
  ASSERT_TRUE(resaved.ok());
  EXPECT_FALSE(resaved->has_file_password);
  EXPECT_EQ(current(key), std::nullopt);
  EXPECT_EQ(backend_.peek(kLegacySecretService, key), std::nullopt);

  // A new sender sent with the flag and no password is stored flagged, with no entry.
  auto flagged = sender("", "b@bank.example");
  flagged.has_file_password = true;
  // The flag is kept as sent even though no secret is written for it.
  auto added = add_sender(id, flagged);
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->has_file_password);
  EXPECT_EQ(current("statement:" + id + ":" + added->id), std::nullopt);
}

// save_sender fails for an unknown account, while delete_sender succeeds without touching the
// secret or writing config.yaml.
TEST_F(AccountCommandsTest, SendersOfAnUnknownAccount) {
  auto saved = add_sender("no-such-account", sender("", "a@bank.example"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), "Email account not found");

  backend_.put(kSecretService, "statement:no-such-account:s", "kept");
  EXPECT_TRUE(delete_sender(store_, secrets_, "no-such-account", "s").ok());
  EXPECT_EQ(current("statement:no-such-account:s"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.yaml"));
}

// Deleting a sender removes it from the file and erases its statement secret; deleting an id that
// isn't there also succeeds.
TEST_F(AccountCommandsTest, DeleteSenderRemovesItAndItsFilePassword) {
  const auto id = stored_account();
  auto a = add_sender(id, sender("", "a@bank.example"), "pdf-pw");
  auto b = add_sender(id, sender("", "b@bank.example"));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(delete_sender(store_, secrets_, id, a->id).ok());
  auto senders = on_disk()[0].senders;
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0].id, b->id);
  EXPECT_EQ(current("statement:" + id + ":" + a->id), std::nullopt);
  EXPECT_TRUE(delete_sender(store_, secrets_, id, "not-there").ok());
}

TEST_F(AccountCommandsTest, AFailedSecretDeletionLeavesTheSenderInPlace) {
  const auto id = stored_account();
  auto a = add_sender(id, sender("", "a@bank.example"), "pdf-pw");
  ASSERT_TRUE(a.ok());
  // The erase fails, and the sender stays on disk and in memory, so the secret is erased before
  // the sender is removed.
  backend_.fail(Op::kErase);
  auto deleted = delete_sender(store_, secrets_, id, a->id);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind(), AppError::Kind::kKeyring);
  EXPECT_EQ(on_disk()[0].senders.size(), 1u);
  EXPECT_EQ(list_accounts(store_)[0].senders.size(), 1u);
}

// Deleting an account erases its imap secret and a statement secret for each of its senders under
// both services, whether or not a sender's flag is set, and leaves other accounts' secrets alone.
TEST_F(AccountCommandsTest, DeleteAccountRemovesEverySecretOfTheAccount) {
  const auto id = stored_account();
  const auto keep = stored_account();
  auto a = add_sender(id, sender("", "a@bank.example"), "pdf-pw");
  auto b = add_sender(id, sender("", "b@bank.example"));
  ASSERT_TRUE(a.ok() && b.ok());
  // An entry left behind although the flag says none is deleted too.
  backend_.put(kLegacySecretService, "statement:" + id + ":" + b->id, "stray");

  // This deletes the first account; keep must survive with its secret.
  ASSERT_TRUE(delete_account(store_, secrets_, id).ok());
  auto disk = on_disk();
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk[0].id, keep);
  EXPECT_EQ(current("imap:" + id), std::nullopt);
  EXPECT_EQ(current("statement:" + id + ":" + a->id), std::nullopt);
  EXPECT_EQ(backend_.peek(kLegacySecretService, "statement:" + id + ":" + b->id), std::nullopt);
  EXPECT_EQ(current("imap:" + keep), "stored-secret");
}

// Here the order is the reverse of delete_sender: the account leaves memory, the file write fails,
// and every secret of the account is kept.
TEST_F(AccountCommandsTest, AFailedWriteOnDeleteKeepsEverySecret) {
  const auto id = stored_account();
  auto a = add_sender(id, sender("", "a@bank.example"), "pdf-pw");
  ASSERT_TRUE(a.ok());
  // A non-empty folder where config.yaml was makes the final rename fail.
  ASSERT_TRUE(std::filesystem::remove(dir_ / "config.yaml"));
  ASSERT_TRUE(fs::create_dirs(dir_ / "config.yaml" / "inside").ok());
  auto deleted = delete_account(store_, secrets_, id);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind(), AppError::Kind::kIo);
  EXPECT_TRUE(list_accounts(store_).empty()) << "gone from memory all the same";
  // Both secrets remain, so they are erased only after a write that succeeds.
  EXPECT_EQ(current("imap:" + id), "stored-secret");
  EXPECT_EQ(current("statement:" + id + ":" + a->id), "pdf-pw");
}

// Deleting an unknown id still writes the file: config.yaml, removed just before, comes back byte
// for byte, and no secret is touched.
TEST_F(AccountCommandsTest, DeletingAnUnknownAccountRewritesTheFileUnchanged) {
  const auto id = stored_account();
  const auto before = *fs::read_file(dir_ / "config.yaml");
  ASSERT_TRUE(std::filesystem::remove(dir_ / "config.yaml"));
  ASSERT_TRUE(delete_account(store_, secrets_, "no-such-id").ok());
  EXPECT_EQ(*fs::read_file(dir_ / "config.yaml"), before);
  EXPECT_EQ(current("imap:" + id), "stored-secret");
}

// Accounts are listed in the order they were saved.
TEST_F(AccountCommandsTest, ListAccountsKeepsTheStoredOrder) {
  const auto first = stored_account();
  const auto second = stored_account();
  auto listed = list_accounts(store_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, first);
  EXPECT_EQ(listed[1].id, second);
}

// The default is a Statements folder beside the configuration file, a relative "Statements" for a
// bare file name; in the third case a byte that isn't valid UTF-8 is expected back replaced by the
// bytes shown.
TEST(AccountCommands, DefaultSavePathIsStatementsBesideTheConfigurationFile) {
  struct Case {
    std::filesystem::path config;
    std::string expected;
  } cases[] = {
      {"/home/me/Documents/Ondrake Rurarozida/config.yaml",
       "/home/me/Documents/Ondrake Rurarozida/Statements"},
      {"config.yaml", "Statements"},
      {"/home/me/bad\xff/config.yaml", "/home/me/bad\xef\xbf\xbd/Statements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto loaded = ConfigStore::load(c.config);
    ASSERT_TRUE(loaded.ok());
    SharedStore store(std::move(loaded).value());
    EXPECT_EQ(default_save_path(store), c.expected);
  }
}

TEST(AccountCommands, SaveAccountRequestReadsItsTwoKeys) {
  // The account uses the same camelCase keys as the YAML file.
  const Json account = {{"id", "a"},          {"label", "L"},
                        {"email", "e@x"},     {"imapHost", "h"},
                        {"imapPort", 993},    {"username", "u"},
                        {"mailbox", "INBOX"}, {"savePath", "/s"},
                        {"enabled", true},    {"senders", Json::array()}};
  struct Case {
    const char* name;
    Json json;
    std::optional<std::string> password;
    std::string error;
  } cases[] = {
      {"password given", {{"account", account}, {"password", "pw"}}, "pw", ""},
      {"password null", {{"account", account}, {"password", nullptr}}, std::nullopt, ""},
      {"password missing, other keys ignored",
       {{"account", account}, {"other", 1}},
       std::nullopt,
       ""},
      {"no account", {{"password", "pw"}}, std::nullopt, "missing field `account`"},
      {"password of another type",
       {{"account", account}, {"password", 5}},
       std::nullopt,
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request takes "account" and "password": a null or missing password means none, other
    // keys are ignored, "account" is required, and a password of another type fails.
    auto request = save_account_request_from_json(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(request.ok()) << request.error().display();
      EXPECT_EQ(request->password, c.password);
      EXPECT_EQ(request->account.id, "a");
    } else {
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error().display(), c.error);
    }
  }
}

// Each command's save of config.yaml, killed at any moment: the next start reads the old file or
// the new one whole, and finds no temporary file.
TEST(AccountCommandsKilled, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewConfiguration) {
  testing::TempDir dir;
  const auto path = dir / "App" / "config.yaml";
  // The writers use accounts and senders of this configuration by position and by ids such as a3,
  // a5 and a5-s0.
  const ConfigFile before = testing::large_config(dir / "App");
  testing::MemorySecretBackend backend;
  Secrets secrets{backend};
  const struct {
    const char* name;
    std::function<bool(SharedStore&)> write;
  } writers[] = {
      {"save account",
       [&](SharedStore& store) {
         // An existing account renamed and saved with no password, so only the file changes.
         EmailAccount renamed = before.accounts[200];
         renamed.label = "Renamed";
         return save_account(store, secrets, {renamed, std::nullopt}).ok();
       }},
      {"delete account",
       [&](SharedStore& store) { return delete_account(store, secrets, "a3").ok(); }},
      {"save sender",
       [&](SharedStore& store) {
         WatchedSender edited = before.accounts[5].senders[1];
         edited.address = "new@bank.example";
         return save_sender(store, secrets, "a5", edited, std::nullopt).ok();
       }},
      {"delete sender",
       [&](SharedStore& store) { return delete_sender(store, secrets, "a5", "a5-s0").ok(); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    // Each writer's command must succeed when run to the end; the helper drives the kills around
    // it.
    testing::expect_config_write_survives_kills(
        path, before, [&](SharedStore& store) { EXPECT_TRUE(writer.write(store)); });
  }
}

}  // namespace
}  // namespace odk::config
