// The program's table against the full list of commands the interface calls: every command has a
// row, and every registered row matches its entry; the interface's command layer calls exactly
// the table's names.
#include "app/command_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace odk::app {
namespace {

// One command as the test expects it: its name, whether it is sync or async, whether it takes the
// store, and its argument keys in order.
struct Expected {
  const char* name;
  Kind kind;
  bool store;
  std::vector<std::string> keys;
};

// One-letter aliases keep each row of the list below on a single line.
constexpr Kind S = Kind::kSync;
constexpr Kind A = Kind::kAsync;

// Built once on first use; keys are compared as vectors, so their order must match the order the
// table registers them in.
const std::vector<Expected>& interface_commands() {
  static const std::vector<Expected> kAll = {
      {"list_accounts", S, true, {}},
      {"save_account", S, true, {"req"}},
      {"delete_account", S, true, {"id"}},
      {"save_sender", S, true, {"accountId", "sender", "filePassword"}},
      {"delete_sender", S, true, {"accountId", "senderId"}},
      {"test_connection", A, false, {"account", "password"}},
      {"microsoft_app_info", S, false, {}},
      {"microsoft_sign_in_start", A, false, {"clientId"}},
      {"microsoft_sign_in_poll", A, false, {"clientId", "deviceCode"}},
      {"fetch_statements", A, true, {"req"}},
      {"default_save_path", S, true, {}},
      {"list_email_providers", S, false, {}},
      {"app_folder_info", S, true, {}},
      {"export_backup", S, true, {"dest", "includeStatements", "passphrase"}},
      {"inspect_backup", S, false, {"path"}},
      {"import_backup", A, true, {"path", "passphrase"}},
      {"archive_statement_year", S, true, {"year"}},
      {"set_auto_export", S, true, {"enabled"}},
      {"get_settings", S, true, {}},
      {"save_settings", S, true, {"settings"}},
      {"list_plugins", S, true, {}},
      {"read_plugin", S, true, {"fileName"}},
      {"save_plugin", S, true, {"fileName", "content", "kind"}},
      {"delete_plugin", S, true, {"fileName"}},
      {"plugin_format", S, false, {}},
      {"validate_plugin", S, false, {"content", "kind", "fileName"}},
      {"rule_format", S, false, {}},
      {"rule_preview", S, true, {"fileName", "content"}},
      {"apply_rules", S, true, {}},
      {"build_rule_prompt", S, true, {"req"}},
      {"yaml_from_ai_reply", S, false, {"reply"}},
      {"resolve_password", S, true, {"source", "filePath"}},
      {"set_auto_fetch", S, true, {"enabled"}},
      {"list_statement_files", S, false, {"path"}},
      {"read_file_bytes", S, false, {"path"}},
      {"build_prompt", A, true, {"req"}},
      {"preview_parse", A, true, {"content", "filePath", "password"}},
      {"run_plugin", A, true, {"fileName", "statementsPath", "password", "replaceOther"}},
      {"export_csv", S, true, {"outPath"}},
      {"data_rows", A, true, {"table", "query"}},
      {"ignored_rows", A, true, {"query"}},
      {"stored_statements", S, true, {}},
      {"update_data", A, true, {"from", "to"}},
      {"manual_items_info", S, true, {}},
      {"create_manual_items_file", S, true, {}},
      {"statement_overview", A, true, {}},
      {"unclassified_months", A, true, {}},
      {"parse_rule_plugin", S, false, {"content"}},
      {"export_info", S, true, {}},
      {"odk_files", S, true, {}},
      {"odk_write", S, true, {"suffix", "writes"}},
      {"restore_odk_backup", S, true, {"backup"}},
      {"save_text_file", S, false, {"path", "text"}},
      {"reread_statements", A, true, {"from", "to"}},
      {"add_statements", A, true, {"accountId", "senderId", "month", "paths"}},
      {"share_prepare", S, true, {"fileName", "details"}},
      {"library_installed", S, true, {}},
      {"library_suggest", A, true, {"address", "institution"}},
      {"library_install", A, true, {"path"}},
      {"library_check", A, true, {}},
      {"share_send", A, true, {"fileName", "details", "saveDetails"}},
      {"remove_statements", S, true, {"ids", "deleteFiles", "failedFiles"}},
      {"list_db_backups", S, true, {}},
      {"restore_db_backup", S, true, {"path"}},
      {"remove_statement_months", S, true, {"months", "deleteFiles"}},
      {"set_odk_folder", S, true, {"folder"}},
      {"odk_export", A, true, {"write"}},
  };
  return kAll;
}

// Linear search by name; returns nullptr for a name the list does not hold.
const Expected* expected_for(const std::string& name) {
  for (const Expected& e : interface_commands())
    if (name == e.name) return &e;
  return nullptr;
}

// Checks every row in turn: registered once, known to the list, and equal in kind, store use and
// key order.
TEST(CommandRows, EveryRegisteredCommandMatchesTheInterface) {
  const CommandTable table = build_command_table();
  std::set<std::string> seen;
  for (const Command& row : table.commands()) {
    SCOPED_TRACE(row.name);
    // `insert` reports false for a name already seen, which marks a row registered twice.
    EXPECT_TRUE(seen.insert(row.name).second) << "registered twice";
    const Expected* expected = expected_for(row.name);
    // ASSERT ends the whole test at the first unknown row, so later rows go unchecked until it is
    // fixed.
    ASSERT_NE(expected, nullptr) << "not a command of the interface";
    EXPECT_EQ(row.kind, expected->kind);
    EXPECT_EQ(row.takes_store, expected->store);
    EXPECT_EQ(row.keys, expected->keys);
  }

  // Gathers every listed name the table lacks into one space-separated string, so a single failure
  // reports them all.
  std::string missing;
  for (const Expected& e : interface_commands())
    if (table.find(e.name) == nullptr) missing += std::string(missing.empty() ? "" : " ") + e.name;
  EXPECT_EQ(missing, "") << "commands the interface calls that have no row";
}

// The command names the interface's command layer passes to the bridge: the quoted name that opens
// every `call<…>('name', …)` and `invokeBytes('name', …)`.
std::set<std::string> names_the_interface_calls() {
  // ODK_SOURCE_DIR comes from the build; if the file cannot be opened the text is empty and no
  // names are found, which the next test catches.
  std::ifstream in(std::string(ODK_SOURCE_DIR) + "/ui/src/lib/commands.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::set<std::string> out;
  // Each search restarts one past the last hit, so every occurrence of each opener is examined.
  for (const std::string_view opener : {"call", "invokeBytes"}) {
    for (size_t at = source.find(opener); at != std::string::npos;
         at = source.find(opener, at + 1)) {
      // Rejects hits inside longer identifiers, such as "call" preceded by a letter, digit or
      // underscore.
      const bool word_start =
          at == 0 ||
          !(std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_');
      // The opening parenthesis must come before the next newline; anything between it and the
      // opener, such as `<…>` type arguments, is allowed.
      const size_t paren = source.find_first_of("(\n", at);
      if (!word_start || paren == std::string::npos || source[paren] != '(') continue;
      size_t quote = paren + 1;
      while (quote < source.size() && std::isspace(static_cast<unsigned char>(source[quote])))
        ++quote;
      // Only a single-quoted literal right after the parenthesis and optional whitespace counts;
      // any other first argument is skipped.
      if (quote >= source.size() || source[quote] != '\'') continue;
      const size_t end = source.find('\'', quote + 1);
      const std::string name = source.substr(quote + 1, end - quote - 1);
      // Keeps only names made of lowercase letters, digits and underscores, which drops quoted
      // text that is not a command name.
      if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
          }))
        out.insert(name);
    }
  }
  return out;
}

// Compares the two name sets both ways: names called but not registered, and names registered but
// never called.
TEST(CommandRows, TheInterfaceCallsExactlyTheTablesNames) {
  const std::set<std::string> called = names_the_interface_calls();
  // Guards against a vacuous pass when the file is missing or the scan finds nothing.
  ASSERT_FALSE(called.empty()) << "no command calls found in ui/src/lib/commands.ts";
  const CommandTable table = build_command_table();
  std::set<std::string> registered;
  for (const Command& row : table.commands()) registered.insert(row.name);

  std::string unknown;
  for (const std::string& name : called)
    if (!registered.contains(name)) unknown += " " + name;
  EXPECT_EQ(unknown, "") << "the interface calls commands the table does not have";
  std::string uncalled;
  for (const std::string& name : registered)
    if (!called.contains(name)) uncalled += " " + name;
  EXPECT_EQ(uncalled, "") << "the table has commands the interface never calls";
}

}  // namespace
}  // namespace odk::app
