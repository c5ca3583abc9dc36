/*
 * Exercises the plugins folder workflow: ensure_dir creates the folder and writes the two format
 * guides, list furnishes the folder and then picks, orders and describes plugin files, info and
 * validate describe a single text, and plugin_file turns a name into a path that stays inside the
 * folder. The last test drives save, install and both share commands against a plugin file that is
 * a link, checking that each refuses it and that the link's target is left as it was. Every test
 * makes its own TempDir, so no files or state carry over between tests.
 */
#include "workflow/plugin_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "config/config_store.h"
#include "library/installs.h"
#include "library/share_draft.h"
#include "library/share_send.h"
#include "parse/plugin_format_guide.h"
#include "rules/rule_format_guide.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "workflow/plugin_file_commands.h"

namespace odk::workflow {
namespace {

using testing::put_file;

// A parser plugin that validates with no problems; its name and description are the values
// ListDescribesEachPlugin expects to get back.
constexpr std::string_view kCsvParser =
    "name: Acme card\n"
    "description: Card statements of Acme Bank\n"
    "fileTypes: [csv]\n"
    "table:\n"
    "  columns: {date: Date, description: Details, amount: Amount}\n";
// A rule plugin that compiles cleanly as a rule but gives the parser reader one problem, because
// of its rules key.
constexpr std::string_view kRulePlugin =
    "name: Food\n"
    "rules:\n"
    "  - {kind: expense, type: essential, category: Food, match: {description: GROCER}}\n";

// A missing or unreadable file yields a marker text instead of aborting, so the EXPECT_EQ
// comparisons against the guides fail in a readable way.
std::string read(const std::filesystem::path& path) {
  return fs::read_file(path).value_or("<unreadable>");
}

// Reduces the listed infos to their file names, in order, so the expected ordering can be compared
// as one vector.
std::vector<std::string> names(const std::vector<workflow::PluginInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& info : infos) out.push_back(info.file_name);
  return out;
}

TEST(PluginFolder, EnsureDirCreatesTheFolderWithBothGuides) {
  testing::TempDir dir;
  // None of a, b or Plugins exists yet, so ensure_dir must also create the parent directories.
  const auto folder = dir / "a" / "b" / "Plugins";
  ASSERT_TRUE(workflow::ensure_dir(folder).ok());
  EXPECT_EQ(read(folder / "PLUGIN_FORMAT.md"), parse::plugin_format_guide());
  EXPECT_EQ(read(folder / "RULE_FORMAT.md"), rules::rule_format_guide());
}

TEST(PluginFolder, EnsureDirRestoresEditedGuidesAndLeavesCurrentOnesUntouched) {
  testing::TempDir dir;
  ASSERT_TRUE(workflow::ensure_dir(dir.path()).ok());
  // An edit of the same length must be caught by the bytes, not the size.
  std::string edited(parse::plugin_format_guide());
  // The ternary makes sure byte 10 really changes whatever it held, while the length stays the
  // same.
  edited[10] = edited[10] == 'x' ? 'y' : 'x';
  put_file(dir / "PLUGIN_FORMAT.md", edited);
  // The second guide is replaced by bytes that are not text, so restoring it cannot depend on
  // reading it as text.
  put_file(dir / "RULE_FORMAT.md", "\xff\xfe not text");

  ASSERT_TRUE(workflow::ensure_dir(dir.path()).ok());
  EXPECT_EQ(read(dir / "PLUGIN_FORMAT.md"), parse::plugin_format_guide());
  EXPECT_EQ(read(dir / "RULE_FORMAT.md"), rules::rule_format_guide());

  // Current guides are not rewritten: a modification time set far in the past stays, which any
  // write would replace with the present one.
  const auto guide = dir / "RULE_FORMAT.md";
  // utimensat takes the access time and then the modification time; both are set to the same
  // instant.
  const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, guide.c_str(), long_ago, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(guide.c_str(), &before), 0);
  ASSERT_TRUE(workflow::ensure_dir(dir.path()).ok());
  struct stat after {};
  ASSERT_EQ(::stat(guide.c_str(), &after), 0);
  // The same inode shows the file was not replaced by a new one, and the unchanged modification
  // time shows it was not written in place either.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(PluginFolder, EnsureDirFailuresAreIoErrors) {
  testing::TempDir dir;
  put_file(dir / "file", "x");
  // Creating a folder beneath a regular file fails while the directory is being made, and that
  // failure must surface as kIo.
  auto under_file = workflow::ensure_dir(dir / "file" / "Plugins");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().kind(), AppError::Kind::kIo);

  // The first guide cannot be written, so the second is not tried.
  ASSERT_TRUE(fs::create_dirs(dir / "p" / "PLUGIN_FORMAT.md").ok());
  auto guide = workflow::ensure_dir(dir / "p");
  ASSERT_FALSE(guide.ok());
  EXPECT_EQ(guide.error().kind(), AppError::Kind::kIo);
  // value_or(true) treats a failed existence check as "present", so this passes only when the file
  // is known to be absent.
  EXPECT_FALSE(fs::exists(dir / "p" / "RULE_FORMAT.md").value_or(true));
}

TEST(PluginFolder, ListSkipsEverythingThatIsNotAPluginAndFurnishesTheFolder) {
  testing::TempDir dir;
  // Each entry is left out for a different reason: names with neither 'parser' nor 'rule', a .txt
  // file whose content mentions both, a dot-directory, and a directory whose name would otherwise
  // qualify.
  put_file(dir / "manual-items.yaml", "items: []\n");
  put_file(dir / ".library-installed.yaml", "{}\n");
  put_file(dir / "notes.txt", "rule parser\n");
  ASSERT_TRUE(fs::create_dirs(dir / ".deleted").ok());
  ASSERT_TRUE(fs::create_dirs(dir / "folder-rule.yaml").ok());

  // An empty listing still writes both guides, so list furnishes the folder before it reads it.
  auto listed = list(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(read(dir / "PLUGIN_FORMAT.md"), parse::plugin_format_guide());
  EXPECT_EQ(read(dir / "RULE_FORMAT.md"), rules::rule_format_guide());
}

TEST(PluginFolder, ListOrdersParsersFirstThenByteOrderOfNames) {
  testing::TempDir dir;
  // Expected order: parsers come before rules, and within a kind names sort by bytes, so 'A' sorts
  // before 'b', 'Z' before 'a', and ".yaml" before ".yml" because 'a' < 'm'.
  put_file(dir / "a-rule.yaml", kRulePlugin);
  put_file(dir / "b-parser.yaml", kCsvParser);
  put_file(dir / "A-parser.yaml", kCsvParser);
  put_file(dir / "b-parser.yml", kCsvParser);
  // put_file creates the subfolder, and the file inside it is not listed; only the top-level link
  // Z-rule.yaml, whose target is inside the folder, appears.
  put_file(dir / "elsewhere" / "linked-rule.yaml", kRulePlugin);
  ASSERT_EQ(
      ::symlink((dir / "elsewhere" / "linked-rule.yaml").c_str(), (dir / "Z-rule.yaml").c_str()),
      0);

  auto listed = list(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(names(*listed),
            (std::vector<std::string>{"A-parser.yaml", "b-parser.yaml", "b-parser.yml",
                                      "Z-rule.yaml", "a-rule.yaml"}));
}

TEST(PluginFolder, ListDescribesEachPlugin) {
  testing::TempDir dir;
  put_file(dir / "acme-parser.yaml", kCsvParser);
  // Four cases: valid YAML, YAML that does not parse, YAML that parses but whose rule lacks type
  // and category, and bytes that are not text.
  put_file(dir / "broken-parser.yaml", "name: [unclosed\n");
  put_file(dir / "bad-rule.yaml", "name: Bad\ndescription: ''\nrules:\n  - {kind: income}\n");
  put_file(dir / "binary-rule.yaml", "\xff\xfe\x00");

  auto listed = list(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 4u);
  // With parsers first, the JSON indexes are 0 acme-parser, 1 broken-parser, 2 bad-rule and 3
  // binary-rule.
  const Json json = to_json(*listed);
  const std::string folder = dir.path().string();

  // The path is the folder string joined with "/" and the name, and a clean plugin has an empty
  // errors array rather than null.
  EXPECT_EQ(json[0].dump(), Json({{"fileName", "acme-parser.yaml"},
                                  {"path", folder + "/acme-parser.yaml"},
                                  {"kind", "parser"},
                                  {"name", "Acme card"},
                                  {"description", "Card statements of Acme Bank"},
                                  {"errors", Json::array()}})
                                .dump());

  // A text that does not parse: no name, no description, the reader's one message.
  EXPECT_EQ(json[1]["fileName"], "broken-parser.yaml");
  EXPECT_TRUE(json[1]["name"].is_null());
  EXPECT_TRUE(json[1]["description"].is_null());
  ASSERT_EQ(json[1]["errors"].size(), 1u);
  // The reader's message names the line where the YAML failed.
  EXPECT_NE(json[1]["errors"][0].get<std::string>().find("line"), std::string::npos);

  // A plugin that parses but does not compile keeps its name; an empty description is null.
  EXPECT_EQ(json[2]["fileName"], "bad-rule.yaml");
  EXPECT_EQ(json[2]["kind"], "rule");
  EXPECT_EQ(json[2]["name"], "Bad");
  EXPECT_TRUE(json[2]["description"].is_null());
  // The errors match those of the same text without its empty description line, so that line adds
  // no problem of its own.
  EXPECT_EQ(json[2]["errors"], Json(validate(plugin::PluginKind::kRule, "bad-rule.yaml",
                                             "name: Bad\nrules:\n  - {kind: income}\n")));
  EXPECT_FALSE(json[2]["errors"].empty());

  // A file that is not UTF-8 is described as the empty text.
  EXPECT_EQ(json[3]["fileName"], "binary-rule.yaml");
  // The errors equal those of validating an empty text, which shows the content was treated as "".
  EXPECT_EQ(json[3]["errors"], Json(validate(plugin::PluginKind::kRule, "binary-rule.yaml", "")));
  EXPECT_EQ(json[3]["errors"].size(), 1u);
}

TEST(PluginFolder, ListFailsWhenTheFolderCannotBeMade) {
  testing::TempDir dir;
  put_file(dir / "file", "x");
  // list creates the folder first, so a path beneath a regular file fails with kIo before anything
  // is read.
  auto listed = list(dir / "file");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind(), AppError::Kind::kIo);
}

TEST(PluginFolder, InfoOfANameWithoutKindIsNone) {
  // "notes.yaml" contains neither kind word, so it has no info; "Card-PARSER.yml" is still a
  // parser, so the kind word matches regardless of case and .yml is accepted.
  EXPECT_FALSE(info("/p", "notes.yaml", kCsvParser).has_value());
  auto described = info("/p", "Card-PARSER.yml", kCsvParser);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->path, "/p/Card-PARSER.yml");
  EXPECT_EQ(described->kind, plugin::PluginKind::kParser);
  EXPECT_TRUE(described->errors.empty());
}

TEST(PluginFolder, InfoKeepsADescriptionOfBlanks) {
  // Blank values are kept exactly as written: name stays "" rather than null, and the description
  // of two spaces is not trimmed.
  auto described =
      info("/p", "x-rule.yaml", "name: ''\ndescription: '  '\nrules:\n  - {kind: ignore}\n");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->name, "");
  EXPECT_EQ(described->description, "  ");
}

TEST(PluginFolder, ValidateUsesTheCompilerOfTheKind) {
  EXPECT_TRUE(validate(plugin::PluginKind::kParser, "acme-parser.yaml", kCsvParser).empty());
  EXPECT_TRUE(validate(plugin::PluginKind::kRule, "food-rule.yaml", kRulePlugin).empty());
  // Each text read by the other kind's reader fails on its unknown keys.
  EXPECT_EQ(validate(plugin::PluginKind::kRule, "acme-rule.yaml", kCsvParser).size(), 1u);
  EXPECT_EQ(validate(plugin::PluginKind::kParser, "food-parser.yaml", kRulePlugin).size(), 1u);
  // A compiler problem is reported with its place.
  auto problems =
      validate(plugin::PluginKind::kParser, "x-parser.yaml", "name: X\nfileTypes: []\n");
  ASSERT_FALSE(problems.empty());
  // Compiler problems begin with the field name, followed by a colon and the message.
  EXPECT_EQ(problems[0], "fileTypes: list at least one of pdf, csv, excel");
}

TEST(PluginFolder, PluginFileStaysInsideTheFolder) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir / "Plugins";
  put_file(folder / "bank-parser.yaml", "x");
  put_file(folder / "sub" / "deep-parser.yaml", "x");
  put_file(dir / "outside-parser.yaml", "x");
  // These links cover a sibling file, a file in a subfolder, a target outside the folder via "..",
  // a dangling target outside, and "." which resolves to the folder itself.
  std::filesystem::create_symlink("bank-parser.yaml", folder / "alias-parser.yaml");
  std::filesystem::create_symlink("sub/deep-parser.yaml", folder / "deep-parser.yaml");
  std::filesystem::create_symlink("../outside-parser.yaml", folder / "out-parser.yaml");
  std::filesystem::create_symlink(dir / "missing-parser.yaml", folder / "dangling-parser.yaml");
  std::filesystem::create_symlink(".", folder / "self-rule.yaml");
  // The folder reached through a link of its own is still the folder.
  std::filesystem::create_symlink(folder, dir / "linked");

  // bad_name and outside build the exact display texts that plugin_file must return.
  const auto bad_name = [](const std::string& name) {
    return "'" + name +
           "' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or 'rule'";
  };
  const auto outside = [](const std::string& name) {
    return "'" + name + "' leads outside the plugins folder";
  };
  struct Case {
    std::filesystem::path folder;
    std::string name;
    std::string error;  // empty: accepted as the folder joined with the name
  };
  // Names containing a separator or ".." are refused as bad names before any link is resolved,
  // while a new name with no file yet, such as new-rule.yaml, is accepted.
  const Case cases[] = {
      {folder, "bank-parser.yaml", ""},
      {folder, "new-rule.yaml", ""},
      {folder, "alias-parser.yaml", ""},
      {folder, "deep-parser.yaml", ""},
      {dir / "linked", "alias-parser.yaml", ""},
      {folder, "out-parser.yaml", outside("out-parser.yaml")},
      {folder, "dangling-parser.yaml", outside("dangling-parser.yaml")},
      {folder, "self-rule.yaml", outside("self-rule.yaml")},
      {folder, "../outside-parser.yaml", bad_name("../outside-parser.yaml")},
      {folder, "sub/deep-parser.yaml", bad_name("sub/deep-parser.yaml")},
      {folder, "..", bad_name("..")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = workflow::plugin_file(c.folder, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(file.ok()) << file.error().display();
      // Even for links the accepted path is the given folder joined with the name, not the
      // resolved target, so alias-parser.yaml stays as written.
      EXPECT_EQ(*file, c.folder / c.name);
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error().display(), c.error);
    }
  }
}

// Every writer of plugin files refuses a plugin file that is a link leading outside the folder,
// as the editor's save does, and nothing outside changes.
TEST(PluginFolder, EveryWriterRefusesALinkThatLeadsOutside) {
  // The exact content placed at the outside target, read back afterwards to prove it was not
  // changed.
  const std::string rule = "name: Basic\ntags:\n- {account: Savings}\n";
  using Writer = std::function<Status(config::SharedStore&, const std::filesystem::path& folder)>;
  struct Case {
    const char* name;
    std::string file_name;
    bool target_exists;  // false: the link dangles
    Writer write;
  };
  // save ignores its folder argument and finds the folder through the store's plugins_dir setting.
  const auto save = [rule](const std::string& name) -> Writer {
    return [rule, name](config::SharedStore& store, const std::filesystem::path&) -> Status {
      ODK_TRY(workflow::save_plugin(store, name, rule, std::nullopt));
      return {};
    };
  };
  const auto install = [rule](config::SharedStore&, const std::filesystem::path& folder) -> Status {
    library::CatalogueEntry entry;
    entry.path = "de/rules/basic-rule.yaml";
    entry.kind = "rule";
    entry.name = "Basic";
    entry.version = 1;
    // Size and sha256 are taken from rule, so the entry agrees with itself; the refusal then comes
    // from the link named de-basic-rule.yaml, the file this entry installs to.
    entry.size = rule.size();
    entry.sha256 = hash::sha256_hex(rule);
    // Refused before any download, so no library server is needed.
    Mutex records_lock;
    ODK_TRY(install_from(folder, entry, "http://127.0.0.1:9/files/", records_lock));
    return {};
  };
  // Builds a writer that either sends the share or only prepares it; both get the folder from the
  // store.
  const auto share = [](const std::string& name, bool send) -> Writer {
    return [name, send](config::SharedStore& store, const std::filesystem::path&) -> Status {
      Locks locks;
      if (send)
        ODK_TRY(library::share_send(store, locks, name, plugin::LibraryInfo{}, true));
      else
        ODK_TRY(library::share_prepare(store, name, std::nullopt));
      return {};
    };
  };
  // Save and install are each run against a dangling link, and save and both share forms against a
  // link to an existing file.
  const Case cases[] = {
      {"save, dangling", "own-rule.yaml", false, save("own-rule.yaml")},
      {"save, to a file", "own-rule.yaml", true, save("own-rule.yaml")},
      {"install, dangling", "de-basic-rule.yaml", false, install},
      {"share, to a file", "own-rule.yaml", true, share("own-rule.yaml", true)},
      {"share preparation, to a file", "own-rule.yaml", true, share("own-rule.yaml", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::filesystem::path folder = dir / "Plugins";
    const std::filesystem::path outside = dir / "elsewhere.yaml";
    // ensure_dir runs before the link is made, so the folder and its guides already exist and only
    // the plugin link is under test.
    ASSERT_TRUE(workflow::ensure_dir(folder).ok());
    if (c.target_exists) put_file(outside, rule);
    std::filesystem::create_symlink(outside, folder / c.file_name);
    config::ConfigFile file;
    file.settings.plugins_dir = folder.string();
    // The store reads its settings from this temp config, with plugins_dir pointing at folder.
    config::SharedStore store(dir / "config.yaml", file);
    Status written = c.write(store, folder);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), "'" + c.file_name + "' leads outside the plugins folder");
    // An existing target keeps its exact content, and a dangling link's target is still not
    // created.
    if (c.target_exists) {
      EXPECT_EQ(*fs::read_file(outside), rule);
    } else {
      EXPECT_FALSE(std::filesystem::exists(outside));
    }
  }

  // The format guides are furnished around such a link, never through it.
  testing::TempDir dir;
  const std::filesystem::path folder = dir / "Plugins";
  std::filesystem::create_directories(folder);
  put_file(dir / "my-notes.md", "mine");
  // Both guide names are links: one to a user file outside the folder, one dangling.
  std::filesystem::create_symlink(dir / "my-notes.md", folder / parse::kPluginFormatFileName);
  std::filesystem::create_symlink(dir / "gone.md", folder / rules::kRuleFormatFileName);
  ASSERT_TRUE(workflow::ensure_dir(folder).ok());
  // ensure_dir still succeeds, yet the user file keeps "mine" and gone.md is never created, so the
  // guides are not written through either link.
  EXPECT_EQ(*fs::read_file(dir / "my-notes.md"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.md"));
}

}  // namespace
}  // namespace odk::workflow
