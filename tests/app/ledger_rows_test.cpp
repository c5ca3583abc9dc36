// The ledger commands as the interface reaches them: through the program's table, with the JSON
// arguments the page sends.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_rows.h"
#include "config/config_store.h"
#include "support/command_args.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/hash.h"

namespace odk::app {
namespace {

namespace stdfs = std::filesystem;

// Each test gets a configuration store built from an empty ConfigFile, whose ledger folder is then
// set to "data" inside the temporary folder, and one header-only networth file with suffix "_a"
// placed there before any command runs.
class LedgerRowsTest : public ::testing::Test {
 protected:
  LedgerRowsTest() : store_(dir_ / "config.yaml", config::ConfigFile{}) {
    store_.lock()->file().settings.odk_folder = (dir_ / "data").string();
    testing::put_file(dir_ / "data" / "networth_a.csv", "id\n");
  }
  // Runs a row straight from the table, without the dispatcher. An unknown name records a test
  // failure and answers a failure reply, so the case loop goes on to the next case.
  Reply call(std::string_view name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return Reply::failure(AppError::invalid("no row"));
    // The context hands over the shared store and the locks, and leaves its middle slot null.
    return command->run(CommandContext{&store_, nullptr, &locks_}, testing::args_from_json(args));
  }

  testing::TempDir dir_;
  SharedStore store_;
  Locks locks_;
  CommandTable table_ = build_command_table();
};

TEST_F(LedgerRowsTest, ArgumentsAreReadAsThePageSendsThem) {
  struct Case {
    const char* command;
    Json args;
    std::string failure;  // empty: succeeds
  };
  // Failure bodies are JSON strings, so each expected text keeps its surrounding quotes. The
  // second odk_write case drops "rows" inside one write and is reported under the top-level
  // argument `writes`.
  const Case cases[] = {
      {"data_rows", {{"table", "income"}}, ""},
      {"data_rows",
       {{"table", "Income"}},
       "\"invalid args `table` for command `data_rows`: unknown variant `Income`, expected one of "
       "`networth`, `income`, `expense`\""},
      {"ignored_rows", Json::object(), ""},
      {"odk_files", Json::object(), ""},
      {"export_info", Json::object(), ""},
      {"odk_write",
       {{"suffix", "_a"},
        {"writes", Json::array({{{"base", "goals"}, {"header", {"id"}}, {"rows", {{"1"}}}}})}},
       ""},
      {"odk_write",
       {{"suffix", "_a"}, {"writes", Json::array({{{"base", "goals"}, {"header", {"id"}}}})}},
       "\"invalid args `writes` for command `odk_write`: missing field `rows`\""},
      {"restore_odk_backup", {{"backup", "/etc"}}, "\"not one of this folder's Ondrake backups\""},
      {"odk_export", {{"write", false}}, "\"No parsed data yet: fetch or parse statements first\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Reply reply = call(c.command, c.args);
    if (c.failure.empty()) {
      EXPECT_TRUE(reply.ok()) << reply.body();
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.body(), c.failure);
    }
  }
  // The first odk_write case's header "id" and single row "1" become goals_a.csv in the ledger
  // folder, and the later failing odk_write must have left that file as it was.
  EXPECT_EQ(*fs::read_file(dir_ / "data" / "goals_a.csv"), "id\n1\n");
}

}  // namespace
}  // namespace odk::app
