// The configuration commands as the interface reaches them: through the program's table, with the
// JSON arguments the page sends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command_rows.h"
#include "config/account_commands.h"
#include "config/secret_service.h"
#include "support/command_args.h"
#include "support/temp_dir.h"

namespace odk::app {
namespace {

// Runs rows of the real command table against a configuration store in a temporary directory, with
// no event sink in the context.
class ConfigRowsTest : public ::testing::Test {
 protected:
  // Looks a row up by name; a missing row is recorded as a test failure and answered with a
  // failure reply so the caller still gets a reply.
  Reply call(std::string_view name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return Reply::failure(AppError::invalid("no row"));
    // The JSON arguments are turned into the argument form an IPC call delivers before the row
    // runs.
    return command->run(CommandContext{&store_, nullptr}, testing::args_from_json(args));
  }
  // Parses the reply body; the dereference assumes the command answered with valid JSON.
  static Json body(const Reply& reply) { return *json::parse(reply.body()); }

  // A complete account record in the page's field names; the default id "new" marks an account not
  // yet saved, and its save path lies inside the temporary directory.
  Json account_json(std::string id = "new") const {
    return {{"id", id},
            {"providerId", "custom"},
            {"label", "Main"},
            {"email", "me@mail.example"},
            {"imapHost", "imap.mail.example"},
            {"imapPort", 993},
            {"username", "me@mail.example"},
            {"mailbox", "INBOX"},
            {"savePath", (dir_ / "Statements").string()},
            {"enabled", true},
            {"senders", Json::array()},
            {"signIn", "password"}};
  }

  // Declared before `store_`, whose path is built from it, so the directory exists first.
  testing::TempDir dir_;
  SharedStore store_{config::ConfigStore(dir_ / "config.yaml", {})};
  CommandTable table_ = build_command_table();
};

// Each case is missing a required key or a record field, and must be refused with its exact
// message.
TEST_F(ConfigRowsTest, ArgumentFailuresAreAnsweredBeforeAnyWork) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"save_account", Json::object(),
       "invalid args `req` for command `save_account`: command save_account missing required "
       "key req"},
      {"save_account",
       {{"req", {{"password", "pw"}}}},
       "invalid args `req` for command `save_account`: missing field `account`"},
      {"save_account",
       {{"req", {{"account", {{"id", "x"}}}}}},
       "invalid args `req` for command `save_account`: missing field `label`"},
      {"save_sender",
       {{"accountId", "a"}, {"sender", {{"id", "s"}, {"address", "a@b.example"}}}},
       "invalid args `sender` for command `save_sender`: missing field `institution`"},
      {"delete_sender",
       {{"accountId", "a"}},
       "invalid args `senderId` for command `delete_sender`: command delete_sender missing "
       "required key senderId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Reply reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(body(reply), c.error);
  }
  // None of the refused calls wrote the configuration file, showing arguments are checked before
  // any work.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.yaml"));
}

TEST_F(ConfigRowsTest, ReadOnlyCommandsAnswerWithTheirJson) {
  // An unrelated key is ignored, and a fresh store has no accounts.
  Reply accounts = call("list_accounts", {{"unrelated", 1}});
  ASSERT_TRUE(accounts.ok());
  EXPECT_EQ(accounts.body(), "[]");

  Reply path = call("default_save_path", Json::object());
  ASSERT_TRUE(path.ok());
  // The default save path is the Statements folder beside config.yaml, in the temporary directory.
  EXPECT_EQ(body(path), (dir_ / "Statements").string());

  Reply providers = call("list_email_providers", Json::object());
  ASSERT_TRUE(providers.ok());
  const Json list = body(providers);
  // The test expects nine providers, with the second one using Microsoft sign-in.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1]["id"], "outlook");
  EXPECT_EQ(list[1]["signIn"], "microsoft");
}

// With the real secret store: run inside tests/peers/with_keyring.sh.
class ConfigRowsPeerTest : public ConfigRowsTest {
 protected:
  // Skips unless the environment variable says the private keyring from with_keyring.sh is in use.
  void SetUp() override {
    const char* env = std::getenv("ODK_TEST_SECRET_SERVICE");
    if (env == nullptr || std::string(env) != "private")
      GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
  }
  // Reads a secret straight from the secret service; a failed read is recorded and also returns
  // nullopt, the same as an absent secret.
  std::optional<std::string> stored(const std::string& key) {
    config::SecretServiceBackend backend;
    auto read = backend.read(config::kSecretService, key);
    EXPECT_TRUE(read.ok()) << read.error().display();
    return read.ok() ? *read : std::nullopt;
  }
};

TEST_F(ConfigRowsPeerTest, AccountSecretsGoToTheKeyringAndLeaveWithTheAccount) {
  // The account's password is stored under "imap:" plus the id the save returns, which replaces
  // "new".
  Reply saved = call("save_account", {{"req", {{"account", account_json()}, {"password", "pw"}}}});
  ASSERT_TRUE(saved.ok()) << saved.body();
  const std::string id = body(saved)["id"];
  EXPECT_EQ(stored("imap:" + id), "pw");

  // An empty sender id is replaced by a generated one, and the file password is stored under the
  // account and sender ids.
  Reply sender =
      call("save_sender",
           {{"accountId", id},
            {"sender", {{"id", ""}, {"address", "a@bank.example"}, {"institution", "Bank"}}},
            {"filePassword", "pdf-pw"}});
  ASSERT_TRUE(sender.ok()) << sender.body();
  const std::string sender_id = body(sender)["id"];
  EXPECT_EQ(body(sender)["hasFilePassword"], true);
  EXPECT_EQ(stored("statement:" + id + ":" + sender_id), "pdf-pw");

  // Switching to Microsoft without a token leaves no password to be sent as one.
  Json as_microsoft = account_json(id);
  as_microsoft["signIn"] = "microsoft";
  // After switching to Microsoft sign-in with an empty password, the IMAP secret is gone from the
  // keyring.
  Reply switched = call("save_account", {{"req", {{"account", as_microsoft}, {"password", ""}}}});
  ASSERT_TRUE(switched.ok()) << switched.body();
  EXPECT_EQ(stored("imap:" + id), std::nullopt);

  // Deleting the account removes its senders' file passwords as well, and the reply body is JSON
  // null.
  Reply deleted = call("delete_account", {{"id", id}});
  ASSERT_TRUE(deleted.ok()) << deleted.body();
  EXPECT_EQ(deleted.body(), "null");
  EXPECT_EQ(stored("statement:" + id + ":" + sender_id), std::nullopt);
  EXPECT_EQ(body(call("list_accounts", Json::object())), Json::array());
}

}  // namespace
}  // namespace odk::app
