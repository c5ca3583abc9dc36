// The plugin-file and rule commands as the interface reaches them: through the program's table,
// with the JSON arguments the page sends.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_rows.h"
#include "config/config_store.h"
#include "config/statement_layout.h"
#include "support/command_args.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::app {
namespace {

namespace stdfs = std::filesystem;

// The same fixture as the ledger rows, without a ledger folder setting, so the plugin files go to
// dir_/Plugins beside config.yaml.
class WorkflowRowsTest : public ::testing::Test {
 protected:
  WorkflowRowsTest() : store_(dir_ / "config.yaml", config::ConfigFile{}) {}
  // Runs a row straight from the table. An unknown name records a failure and answers a failure
  // reply, so the cases go on.
  Reply call(std::string_view name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return Reply::failure(AppError::invalid("no row"));
    return command->run(CommandContext{&store_, nullptr, &locks_}, testing::args_from_json(args));
  }

  testing::TempDir dir_;
  SharedStore store_;
  Locks locks_;
  CommandTable table_ = build_command_table();
};

// The cases run in order and depend on each other. save_plugin with a null fileName names the file
// food-rule.yaml after the rule's name "Food", and the cases after it read, preview and list that
// file. rule_preview without a database reports databaseMissing with every count zero.
// delete_plugin of a file that does not exist answers an empty string.
TEST_F(WorkflowRowsTest, PluginArgumentsAreReadAsThePageSendsThem) {
  const std::string rule = "name: Food\nrules:\n- {kind: ignore, category: Food}\n";
  struct Case {
    const char* command;
    Json args;
    std::string reply;  // the body: the JSON result or the failure text
  };
  // Enum arguments are case-sensitive: "Rule" is an unknown variant even though "rule" is
  // accepted.
  const Case cases[] = {
      {"validate_plugin", {{"content", rule}, {"kind", "rule"}}, "[]"},
      {"validate_plugin",
       {{"content", rule}, {"kind", "Rule"}},
       "\"invalid args `kind` for command `validate_plugin`: unknown variant `Rule`, expected "
       "`parser` or `rule`\""},
      {"save_plugin",
       {{"fileName", nullptr}, {"content", rule}, {"kind", "rule"}},
       R"({"fileName":"food-rule.yaml","path":)" +
           Json((dir_ / "Plugins" / "food-rule.yaml").string()).dump() +
           R"(,"kind":"rule","name":"Food","description":null,"errors":[]})"},
      {"read_plugin", {{"fileName", "food-rule.yaml"}}, Json(rule).dump()},
      {"rule_preview",
       {{"fileName", "food-rule.yaml"}, {"content", rule}},
       R"({"errors":[],"otherProblems":[],"ruleFiles":["food-rule.yaml"],"databaseMissing":true,)"
       R"("total":0,"categorised":0,"income":0,"expense":0,"ignored":0,"networth":0,)"
       R"("categories":[],"rows":[],"ruleCounts":{},"tagCounts":{},"changed":0,)"
       R"("changedMonths":[],"changedRows":[]})"},
      {"apply_rules", Json::object(), "\"No parsed transactions yet: run a parser plugin first\""},
      {"parse_rule_plugin",
       {{"content", "name: [\n"}},
       "\"end of sequence flow not found at line 2 column 1\""},
      {"list_statement_files", {{"path", (dir_ / "Plugins" / "food-rule.yaml").string()}}, "[]"},
      {"delete_plugin", {{"fileName", "gone-rule.yaml"}}, "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args).body(), c.reply);
  }
  // value_or("") makes a missing file a plain mismatch instead of a crash. No command may create
  // the Statements folder.
  EXPECT_EQ(fs::read_file(dir_ / "Plugins" / "food-rule.yaml").value_or(""), rule);
  EXPECT_FALSE(stdfs::exists(dir_ / "Statements"));
}

// A failed file's removal rewrites the read failures, which a data update running meanwhile would
// write back at its end: it is refused while the update holds its lock, and done once it ends.
TEST_F(WorkflowRowsTest, AFailedFileIsNotRemovedWhileStatementsAreRead) {
  // The account saves under dir_/Statements, and the file is placed where this sender's files go:
  // the sender folder, then a month folder, then the file prefix followed by "June.csv".
  config::WatchedSender sender;
  sender.id = "s1";
  sender.institution = "First Bank";
  config::EmailAccount account;
  account.id = "acc";
  account.label = "Personal";
  account.save_path = (dir_ / "Statements").string();
  account.senders.push_back(sender);
  store_.lock()->file().accounts.push_back(account);
  const stdfs::path file = config::sender_folder(account, sender) / "2025-06" /
                           (config::file_prefix(account, sender) + "June.csv");
  testing::put_file(file, "no,such,header\n");
  // No ids are given; the only thing to remove is the failed file, and deleteFiles asks for it to
  // be deleted from disk.
  const Json args = {
      {"ids", Json::array()}, {"deleteFiles", true}, {"failedFiles", {file.string()}}};

  // The test thread holds data_update itself, so the call must refuse at once instead of waiting.
  // The lock is released before the checks so the second call can take it.
  locks_.data_update.lock();
  const Reply refused = call("remove_statements", args);
  locks_.data_update.unlock();
  EXPECT_EQ(refused.body(), "\"Statements are being read now; remove the file when that ends\"");
  EXPECT_TRUE(stdfs::exists(file));

  // With the lock free, the same arguments remove the file.
  const Reply removed = call("remove_statements", args);
  EXPECT_TRUE(removed.ok()) << removed.body();
  EXPECT_FALSE(stdfs::exists(file));
}

}  // namespace
}  // namespace odk::app
