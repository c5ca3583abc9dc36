/*
 * Tests the plugin file commands against a temporary app folder. The commands cover listing the
 * Plugins folder and its format guides, saving new and named plugins, reading, deleting into a
 * .deleted folder, validating and parsing rule text, and listing statement files under a path. The
 * fixture builds a SharedStore whose config file sits under the temp dir, and the tests expect the
 * commands to work in dir_/app/Plugins. Helpers read and write that folder directly so each test
 * can check what a command left on disk. Refusals are covered too: bad names, oversize text,
 * symlinks leading outside the folder, and the statement file count limit.
 */
#include "workflow/plugin_file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "parse/plugin_format_guide.h"
#include "rules/rule_format_guide.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;
using plugin::PluginKind;

// A minimal csv parser plugin with no trailing line feed. Saved without a file name, its name
// field yields acme-card-parser.yaml, and the saved text gains one line feed.
constexpr std::string_view kParser =
    "name: Acme Card\n"
    "fileTypes: [csv]\n"
    "table:\n"
    "  columns: {date: Date, description: Details, amount: Amount}";
// Ends in a line feed, so a save is expected to write it back byte for byte.
constexpr std::string_view kRule =
    "name: Food\nrules:\n- {kind: expense, type: essential, category: Food, match: {description: "
    "GROCER}}\n";

// Rebuilds the exact message the commands give for a file name that lacks .yaml or lacks
// 'parser'/'rule', so cases can compare whole strings.
std::string bad_name(const std::string& name) {
  return "'" + name +
         "' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or 'rule'";
}

// Gives "<ok>" on success, so a command that wrongly succeeds fails an equality check against an
// error message.
template <typename T>
std::string failure(const Result<T>& answer) {
  return answer.ok() ? "<ok>" : answer.error().display();
}

class PluginFileCommands : public ::testing::Test {
 protected:
  // The config path is dir_/app/config.yaml with a default ConfigFile, and every test expects
  // plugins in the Plugins directory beside it.
  PluginFileCommands() : store_(dir_ / "app" / "config.yaml", config::ConfigFile{}) {}
  stdfs::path plugins() const { return dir_ / "app" / "Plugins"; }
  // Gives "<missing>" when the file can't be read, so a missing file never matches expected
  // content.
  std::string read(const std::string& name) const {
    return fs::read_file(plugins() / name).value_or("<missing>");
  }
  void put(const std::string& name, std::string_view text) {
    testing::put_file(plugins() / name, text);
  }

  testing::TempDir dir_;
  config::SharedStore store_;
};

// On an empty folder the list is empty but both format guide files get written, and those guides
// are not counted as plugins later either.
TEST_F(PluginFileCommands, ListFurnishesTheFolder) {
  auto listed = list_plugins(store_);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(read(std::string(parse::kPluginFormatFileName)), parse::plugin_format_guide());
  EXPECT_EQ(read(std::string(rules::kRuleFormatFileName)), rules::rule_format_guide());

  put("food-rule.yaml", kRule);
  put("acme-parser.yaml", kParser);
  listed = list_plugins(store_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // Entries come sorted by file name: acme-parser.yaml comes first although it was written second.
  EXPECT_EQ((*listed)[0].file_name, "acme-parser.yaml");
  // Pins the JSON field names and order, including a null description and an empty errors array.
  EXPECT_EQ(Json((*listed)[1]).dump(),
            R"({"fileName":"food-rule.yaml","path":)" +
                Json((plugins() / "food-rule.yaml").string()).dump() +
                R"(,"kind":"rule","name":"Food","description":null,"errors":[]})");
}

TEST_F(PluginFileCommands, SaveANewPluginNamesItFromItsName) {
  // With no file name and no kind the text is read as a parser, and "Acme Card" becomes
  // acme-card-parser.yaml.
  auto saved = save_plugin(store_, std::nullopt, std::string(kParser), std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_EQ(saved->file_name, "acme-card-parser.yaml");
  EXPECT_EQ(saved->kind, plugin::PluginKind::kParser);
  EXPECT_EQ(saved->name, "Acme Card");
  EXPECT_EQ(read("acme-card-parser.yaml"), std::string(kParser) + "\n");

  // The same name again is refused and the file stays as it was.
  const std::string changed = std::string(kParser) + "\nskip: [x]\n";
  // With no file name, a derived name that already exists is refused rather than overwritten.
  auto again = save_plugin(store_, std::nullopt, changed, plugin::PluginKind::kParser);
  EXPECT_EQ(failure(again),
            "acme-card-parser.yaml already exists. Select it in the list to update it.");
  EXPECT_EQ(read("acme-card-parser.yaml"), std::string(kParser) + "\n");
  // Named, it replaces the file; a text that ends in a line feed is written as it is.
  auto replaced = save_plugin(store_, "acme-card-parser.yaml", changed, std::nullopt);
  ASSERT_TRUE(replaced.ok()) << replaced.error().display();
  EXPECT_EQ(read("acme-card-parser.yaml"), changed);

  // With kind kRule the derived name ends in -rule.yaml instead.
  auto rule = save_plugin(store_, std::nullopt, std::string(kRule), plugin::PluginKind::kRule);
  ASSERT_TRUE(rule.ok()) << rule.error().display();
  EXPECT_EQ(rule->file_name, "food-rule.yaml");
  EXPECT_EQ(read("food-rule.yaml"), kRule);
}

TEST_F(PluginFileCommands, SaveRefusesWhatDoesNotReadOrValidate) {
  put("acme-parser.yaml", kParser);
  struct Case {
    const char* what;
    std::optional<std::string> file_name;
    std::string content;
    std::optional<plugin::PluginKind> kind;
    std::string message;
  };
  // Each case must fail and leave acme-parser.yaml unchanged; an empty message means only the
  // failure is checked. Rule text with no kind is read as a parser, hence unknown field `rules`.
  // For an existing parser file name, kRule does not make it a rule check.
  const Case cases[] = {
      {"new text that does not read", std::nullopt, "name: [\n", std::nullopt,
       "end of sequence flow not found at line 2 column 1"},
      {"new rule read as a parser", std::nullopt, std::string(kRule), std::nullopt,
       "unknown field `rules`, expected one of name, description, version, fileTypes, "
       "dateFormats, fields, openingBalance, pdf, table, sign, creditMarkers, skip, balances, "
       "library at line 2 column 1"},
      {"problems of an existing file", "acme-parser.yaml", "name: X\nfileTypes: []\n", std::nullopt,
       "fileTypes: list at least one of pdf, csv, excel"},
      {"a parser file checked as a parser whatever the kind", "acme-parser.yaml",
       std::string(kRule), plugin::PluginKind::kRule, ""},
      {"bad name", "../acme-parser.yaml", std::string(kParser), std::nullopt,
       bad_name("../acme-parser.yaml")},
      {"no kind", "notes.yaml", std::string(kParser), std::nullopt, bad_name("notes.yaml")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_plugin(store_, c.file_name, c.content, c.kind);
    ASSERT_FALSE(saved.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(saved.error().display(), c.message);
    }
    EXPECT_EQ(read("acme-parser.yaml"), kParser);
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "acme-parser.yaml"));
}

// The file name's 'parser' outweighs the requested kind: the result reports kParser and no errors.
TEST_F(PluginFileCommands, SaveWithARuleKindForAParserFileDescribesAParser) {
  auto saved =
      save_plugin(store_, "acme-parser.yaml", std::string(kParser), plugin::PluginKind::kRule);
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  EXPECT_EQ(saved->kind, plugin::PluginKind::kParser);
  EXPECT_TRUE(saved->errors.empty());
}

TEST_F(PluginFileCommands, ReadPluginGivesTheTextOrAnIoError) {
  put("acme-parser.yaml", kParser);
  // These bytes are not valid UTF-8, so reading them is expected to fail as an I/O error, like a
  // missing file. A name escaping the folder is kInvalid instead.
  put("binary-parser.yaml", "\xff\xfe");
  EXPECT_EQ(read_plugin(store_, "acme-parser.yaml").value_or("<failed>"), kParser);
  struct Case {
    const char* name;
    AppError::Kind kind;
  };
  for (const Case& c : {Case{"gone-parser.yaml", AppError::Kind::kIo},
                        Case{"binary-parser.yaml", AppError::Kind::kIo},
                        Case{"../acme-parser.yaml", AppError::Kind::kInvalid}}) {
    SCOPED_TRACE(c.name);
    auto text = read_plugin(store_, c.name);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind(), c.kind);
  }
  EXPECT_EQ(failure(read_plugin(store_, "binary-parser.yaml")),
            "I/O error: stream did not contain valid UTF-8");
}

// A 50 MB plugin held the window for a minute while it was checked: every road refuses a plugin
// text past the limit before reading or checking it.
TEST_F(PluginFileCommands, PluginsPastTheSizeLimitAreRefusedOnEveryRoad) {
  // The "# " turns the padding into a YAML comment, so the text would otherwise be a valid parser
  // and only its size can refuse it.
  const std::string huge = std::string(kParser) + "# " + std::string(plugin::kMaxPluginBytes, 'x');
  const std::vector<std::string> refused{"The plugin is larger than the limit of 4 MiB"};
  // validate_plugin returns a list of problems, and oversize text yields exactly that one entry
  // whatever the kind or file name.
  EXPECT_EQ(validate_plugin(huge, plugin::PluginKind::kParser, std::nullopt), refused);
  EXPECT_EQ(validate_plugin(huge, plugin::PluginKind::kRule, "x-rule.yaml"), refused);
  EXPECT_EQ(failure(save_plugin(store_, "acme-parser.yaml", huge, std::nullopt)),
            "The plugin is larger than the limit of 4 MiB");
  EXPECT_FALSE(stdfs::exists(plugins() / "acme-parser.yaml"));
  EXPECT_EQ(failure(parse_rule_plugin(huge)), "The plugin is larger than the limit of 4 MiB");

  put("big-parser.yaml", kParser);
  // Grows the file on disk to one byte past the limit, so read_plugin refuses it by size with a
  // message naming the file. Listing still succeeds and puts the problem in that entry's errors.
  stdfs::resize_file(plugins() / "big-parser.yaml", plugin::kMaxPluginBytes + 1);
  EXPECT_EQ(failure(read_plugin(store_, "big-parser.yaml")),
            "big-parser.yaml is larger than the limit of 4 MiB for a plugin");
  auto listed = list_plugins(store_);
  ASSERT_TRUE(listed.ok());
  for (const auto& info : *listed) {
    if (info.file_name == "big-parser.yaml") {
      EXPECT_FALSE(info.errors.empty());
    }
  }
}

TEST_F(PluginFileCommands, LinksOutOfTheFolderAreNeitherReadWrittenNorMoved) {
  testing::put_file(dir_ / "secret-parser.yaml", "kept");
  put("acme-parser.yaml", kParser);
  // Three links: one to a file outside Plugins, one dangling to a path outside that doesn't exist,
  // and one relative link to a plugin inside the folder.
  stdfs::create_symlink(dir_ / "secret-parser.yaml", plugins() / "out-parser.yaml");
  stdfs::create_symlink(dir_ / "new-parser.yaml", plugins() / "dangling-parser.yaml");
  stdfs::create_symlink("acme-parser.yaml", plugins() / "alias-parser.yaml");

  // For the outside and dangling links, read, save and delete each give the same refusal and the
  // link stays in place. Nothing outside is read, overwritten, created or moved.
  for (const char* name : {"out-parser.yaml", "dangling-parser.yaml"}) {
    SCOPED_TRACE(name);
    const std::string message = "'" + std::string(name) + "' leads outside the plugins folder";
    EXPECT_EQ(failure(read_plugin(store_, name)), message);
    EXPECT_EQ(failure(save_plugin(store_, name, std::string(kParser), std::nullopt)), message);
    EXPECT_EQ(failure(delete_plugin(store_, name)), message);
    EXPECT_TRUE(stdfs::is_symlink(plugins() / name));
  }
  EXPECT_EQ(fs::read_file(dir_ / "secret-parser.yaml").value_or(""), "kept");
  EXPECT_FALSE(stdfs::exists(dir_ / "new-parser.yaml"));
  // A link to a plugin of the folder is that plugin.
  EXPECT_EQ(read_plugin(store_, "alias-parser.yaml").value_or("<failed>"), kParser);
}

TEST_F(PluginFileCommands, DeleteMovesTheFileIntoTheDeletedFolder) {
  // Deleting a file that isn't there succeeds with an empty path and does not create .deleted.
  auto gone = delete_plugin(store_, "gone-rule.yaml");
  ASSERT_TRUE(gone.ok()) << gone.error().display();
  EXPECT_EQ(*gone, "");
  EXPECT_FALSE(stdfs::exists(plugins() / ".deleted"));
  // A name with a slash is refused as an invalid plugin name before any move.
  EXPECT_EQ(failure(delete_plugin(store_, "a/b-rule.yaml")), bad_name("a/b-rule.yaml"));

  // Deleting a file of the same name twice in one second keeps both copies.
  std::vector<std::string> moved;
  for (const char* text : {"first", "second"}) {
    put("food-rule.yaml", text);
    auto answer = delete_plugin(store_, "food-rule.yaml");
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    moved.push_back(*answer);
  }
  EXPECT_FALSE(stdfs::exists(plugins() / "food-rule.yaml"));
  const stdfs::path first(moved[0]);
  EXPECT_EQ(first.parent_path(), plugins() / ".deleted");
  const std::string name = first.filename().string();
  // "YYYY-MM-DD HH-MM-SS food-rule.yaml"
  ASSERT_EQ(name.size(), 19u + 1u + 14u) << name;
  EXPECT_EQ(name.substr(19), " food-rule.yaml");
  EXPECT_EQ(name[4], '-');
  EXPECT_EQ(name[10], ' ');
  EXPECT_EQ(name[13], '-');
  EXPECT_EQ(fs::read_file(first).value_or(""), "first");
  // The second delete within the same second must get its own path, and each copy keeps its own
  // text.
  EXPECT_NE(moved[1], moved[0]);
  EXPECT_EQ(fs::read_file(moved[1]).value_or(""), "second");

  // What is in the deleted folder is no plugin any more.
  auto listed = list_plugins(store_);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

// In these cases the kind, not the file name, picks the compiler. Without a kind, rule text under
// a rule name is still checked as a parser and gives one problem; with kRule, parser text gives
// one problem. Unreadable YAML gives the reader's message even for kRule.
TEST(PluginFileCommandsValidate, TheKindDecidesTheCompiler) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<plugin::PluginKind> kind;
    std::optional<std::string> file_name;
    size_t problems;
  };
  const Case cases[] = {
      {"parser without kind", std::string(kParser), std::nullopt, std::nullopt, 0},
      {"a rule file name without kind is still a parser", std::string(kRule), std::nullopt,
       "food-rule.yaml", 1},
      {"rule kind without a file name", std::string(kRule), plugin::PluginKind::kRule, std::nullopt,
       0},
      {"parser text as a rule", std::string(kParser), plugin::PluginKind::kRule, "x-rule.yaml", 1},
      {"parser kind", "name: X\nfileTypes: []\n", plugin::PluginKind::kParser, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validate_plugin(c.content, c.kind, c.file_name).size(), c.problems);
  }
  EXPECT_EQ(validate_plugin("name: [\n", plugin::PluginKind::kRule, std::nullopt),
            std::vector<std::string>{"end of sequence flow not found at line 2 column 1"});
}

// The result can be indexed by field and list position. Shape errors carry the reader's line and
// column.
TEST(PluginFileCommandsParseRule, GivesTheRecordOrTheReadersMessage) {
  auto parsed = parse_rule_plugin(std::string(kRule));
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  EXPECT_EQ((*parsed)["name"], "Food");
  EXPECT_EQ((*parsed)["rules"][0]["category"], "Food");
  // Only the shape is read: a type that compiling would refuse passes.
  EXPECT_TRUE(
      parse_rule_plugin("name: X\nrules:\n- {kind: income, type: odd, category: Y}\n").ok());
  EXPECT_EQ(failure(parse_rule_plugin("name: X\nrules: 5\n")),
            "invalid type: integer `5`, expected a sequence at line 2 column 8");
}

class StatementFiles : public ::testing::Test {
 protected:
  // Flattens a listing to its relative paths. A failed listing records a non-fatal failure and
  // gives an empty vector.
  std::vector<std::string> relatives(const std::string& path) {
    auto listed = statement_files(path);
    EXPECT_TRUE(listed.ok()) << listed.error().display();
    std::vector<std::string> out;
    if (listed.ok())
      for (const StatementFileInfo& info : *listed) out.push_back(info.relative);
    return out;
  }
  void put(const std::string& relative, std::string_view text = "x") {
    testing::put_file(dir_ / relative, text);
  }
  testing::TempDir dir_;
};

// Expected here: extensions match regardless of case, .txt is skipped, hidden files and folders
// are skipped, and depth six is listed but seven is not. A directory symlink is followed, so one
// file shows under both names. Sorting is bytewise: digits, then upper case, then lower case.
TEST_F(StatementFiles, ListsVisibleStatementFilesSixLevelsDeep) {
  put("b.PDF");
  put("a.csv");
  put("B.xls");
  put("c.XLSX");
  put("notes.txt");
  put(".hidden.pdf");
  put(".git/inside.pdf");
  put("2024/01/jan.pdf");
  put("1/2/3/4/5/6/six.pdf");
  put("1/2/3/4/5/6/7/seven.pdf");
  stdfs::create_directories(dir_ / "linked-target");
  put("linked-target/via-link.csv");
  stdfs::create_symlink(dir_ / "linked-target", dir_ / "link");

  EXPECT_EQ(
      relatives(dir_.path().string()),
      (std::vector<std::string>{"1/2/3/4/5/6/six.pdf", "2024/01/jan.pdf", "B.xls", "a.csv", "b.PDF",
                                "c.XLSX", "link/via-link.csv", "linked-target/via-link.csv"}));

  // Spaces around the path are trimmed. Entry 2 is B.xls, typed excel, with size 1 from the
  // default "x".
  auto listed = statement_files("  " + dir_.path().string() + "  ");
  ASSERT_TRUE(listed.ok());
  const StatementFileInfo want{(dir_ / "B.xls").string(), "B.xls", parse::FileType::kExcel, 1};
  EXPECT_EQ((*listed)[2], want);
  EXPECT_EQ(Json((*listed)[2]).dump(), R"({"path":)" + Json(want.path).dump() +
                                           R"(,"relative":"B.xls","fileType":"excel","size":1})");
}

TEST_F(StatementFiles, ASingleFileIsListedAlone) {
  put("dir/one.pdf", "12345");
  put("dir/other.pdf");
  put("dir/notes.txt");
  put("dir/.hidden.csv");
  const std::string one = (dir_ / "dir" / "one.pdf").string();
  // A file path lists only that file, relative to its own folder, with size 5 from "12345". A
  // non-statement or hidden file gives an empty list rather than an error.
  auto listed = statement_files(" " + one + "\n");
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (StatementFileInfo{one, "one.pdf", parse::FileType::kPdf, 5}));
  EXPECT_TRUE(relatives((dir_ / "dir" / "notes.txt").string()).empty());
  EXPECT_TRUE(relatives((dir_ / "dir" / ".hidden.csv").string()).empty());
}

TEST_F(StatementFiles, AMissingPathIsNamedTrimmed) {
  const std::string missing = (dir_ / "nowhere").string();
  // The error names the path after trimming, not the padded input.
  EXPECT_EQ(failure(statement_files("  " + missing + " ")), missing + " doesn't exist");
}

TEST_F(StatementFiles, StopsAtTheFileLimit) {
  // Puts the limit plus 50 files into two folders. The listing is cut to exactly
  // kStatementFileLimit instead of failing.
  for (size_t i = 0; i < kStatementFileLimit + 50; ++i)
    put((i % 2 ? "a/" : "b/") + std::to_string(i) + ".csv");
  auto listed = statement_files(dir_.path().string());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), kStatementFileLimit);
}

}  // namespace
}  // namespace odk::workflow
