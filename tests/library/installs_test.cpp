#include "library/installs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "plugin/plugin_files.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/http_standin.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"

namespace odk::library {
namespace {

namespace stdfs = std::filesystem;
using testing::EnvGuard;
using testing::put_file;
using testing::TempDir;

const std::string kRule = "name: Basic\ntags:\n- {account: Savings}\n";
// The V2 and V4 texts differ from their bases only by a version key, so their hashes differ and
// they count as newer files.
const std::string kRuleV2 = "name: Basic\nversion: 2\ntags:\n- {account: Savings}\n";
const std::string kParser =
    "name: Acme cards\nfileTypes: [csv]\ntable:\n  columns:\n    date: Date\n"
    "    description: Details\n    amount: Amount\n";
const std::string kParserV4 =
    "name: Acme cards\nversion: 4\nfileTypes: [csv]\ntable:\n  columns:\n    date: Date\n"
    "    description: Details\n    amount: Amount\n";

// The hash is the lower-case hex SHA-256 of text and the size is its byte count; these are the two
// values a download is checked against.
CatalogueEntry entry_for(const std::string& path, const std::string& text, uint32_t version) {
  CatalogueEntry e;
  e.path = path;
  e.kind = "rule";
  e.name = "n";
  e.version = version;
  e.sha256 = hash::sha256_hex(text);
  e.size = text.size();
  return e;
}

// Returns a marker instead of failing, so a missing file shows up as an ordinary EXPECT_EQ
// mismatch.
std::string read(const stdfs::path& file) {
  auto text = fs::read_file(file);
  return text.ok() ? *text : "<unreadable>";
}

// With exactly two directories, the cases drop the second when it is exactly "rules" and the first
// otherwise, then join the rest with hyphens. So de/bank/giro-parser.yaml becomes
// bank-giro-parser.yaml, and RULES/Rules/x-rule.yaml drops RULES. Deeper paths keep every
// directory, and a bare file name stays as it is.
TEST(InstallNames, FromTheCataloguePath) {
  struct Case {
    const char* path;
    const char* install;
  } cases[] = {
      {"de/rules/basic-rule.yaml", "de-basic-rule.yaml"},
      {"de/bank/giro-parser.yaml", "bank-giro-parser.yaml"},
      {"in/acme/cards-parser.yaml", "acme-cards-parser.yaml"},
      {"a/b/c/d-parser.yaml", "a-b-c-d-parser.yaml"},
      {"x-parser.yaml", "x-parser.yaml"},
      {"RULES/Rules/x-rule.yaml", "Rules-x-rule.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(install_name(c.path), c.install);
  }
}

TEST(InstallNames, KeptEditNameCarriesTheVersion) {
  struct Case {
    const char* install;
    uint32_t version;
    const char* kept;
  } cases[] = {
      {"acme-cards-parser.yaml", 3, "acme-cards-v3-parser.yaml"},
      {"de-basic-rule.yaml", 12, "de-basic-v12-rule.yaml"},
      {"x.yaml", 3, "v3-x.yaml"},
      {"acme-PARSER.yaml", 0, "v0-acme-PARSER.yaml"},
      {"my-rules.yaml", 2, "v2-my-rules.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install);
    EXPECT_EQ(kept_edit_name(c.install, c.version), c.kept);
  }
}

// A records file that fails to parse, lacks a sha256 or has a non-integer version is ignored
// whole, even though its first record is good. Unknown keys inside a record are simply dropped.
TEST(InstalledRecords, FaultyFilesReadAsEmpty) {
  const char* good = "a-rule.yaml:\n  path: de/rules/a-rule.yaml\n  version: 1\n  sha256: ab\n";
  for (const char* bad : {"b-rule.yaml: [\n", "b-rule.yaml:\n  path: p\n  version: 1\n",
                          "b-rule.yaml:\n  path: p\n  version: 1.5\n  sha256: x\n"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    put_file(dir / ".library-installed.yaml", std::string(good) + bad);
    EXPECT_TRUE(load_installed_records(dir.path()).empty());
  }
  TempDir dir;
  put_file(dir / ".library-installed.yaml", std::string(good) + "  extra: kept out\n");
  EXPECT_EQ(load_installed_records(dir.path()),
            (InstalledRecords{{"a-rule.yaml", {"de/rules/a-rule.yaml", 1, "ab"}}}));
}

// Records are written sorted by file name, each with its keys in the order path, version, sha256,
// whatever the order they were given in. The file then reads back equal.
TEST(InstalledRecords, WrittenInNameOrderWithTheirKeysInOrder) {
  TempDir dir;
  const InstalledRecords records = {{"z-rule.yaml", {"de/rules/z-rule.yaml", 2, "cd"}},
                                    {"a-parser.yaml", {"in/x/a-parser.yaml", 1, "ab"}}};
  ASSERT_TRUE(save_installed_records(dir.path(), records).ok());
  EXPECT_EQ(read(dir / ".library-installed.yaml"),
            "a-parser.yaml:\n  path: in/x/a-parser.yaml\n  version: 1\n  sha256: ab\n"
            "z-rule.yaml:\n  path: de/rules/z-rule.yaml\n  version: 2\n  sha256: cd\n");
  EXPECT_EQ(load_installed_records(dir.path()), records);
}

// Only records whose name is a regular file in the store's plugins_dir are listed, and symlinks
// are followed. Here the missing file and the directory are left out.
TEST(LibraryInstalled, ListsTheRecordsWhoseFileStillExists) {
  TempDir dir;
  const stdfs::path plugins = dir / "Plugins";
  put_file(plugins / "kept-rule.yaml", kRule);
  put_file(plugins / "linked-rule.yaml.target", kRule);
  stdfs::create_symlink(plugins / "linked-rule.yaml.target", plugins / "linked-rule.yaml");
  stdfs::create_directories(plugins / "folder-rule.yaml");
  ASSERT_TRUE(
      save_installed_records(plugins, {{"kept-rule.yaml", {"de/rules/kept-rule.yaml", 1, "a"}},
                                       {"gone-rule.yaml", {"de/rules/gone-rule.yaml", 1, "b"}},
                                       {"linked-rule.yaml", {"de/rules/linked-rule.yaml", 2, "c"}},
                                       {"folder-rule.yaml", {"de/rules/folder-rule.yaml", 1, "d"}}})
          .ok());
  config::ConfigFile file;
  file.settings.plugins_dir = plugins.string();
  config::SharedStore store(dir / "config.yaml", file);
  EXPECT_EQ(json::dump(library_installed(store)),
            R"({"kept-rule.yaml":{"path":"de/rules/kept-rule.yaml","version":1,"sha256":"a"},)"
            R"("linked-rule.yaml":{"path":"de/rules/linked-rule.yaml","version":2,"sha256":"c"}})");
  // A records file that stops parsing makes the listing empty, not an error.
  put_file(plugins / ".library-installed.yaml", "not: [valid\n");
  EXPECT_EQ(json::dump(library_installed(store)), "{}");
}

// keptYours is written as null when absent, so the key is present in both results.
TEST(InstallResultJson, KeptYoursIsAlwaysPresent) {
  EXPECT_EQ(json::dump(Json(InstallResult{"a-rule.yaml", 3, true, std::nullopt})),
            R"({"fileName":"a-rule.yaml","version":3,"changed":true,"keptYours":null})");
  EXPECT_EQ(
      json::dump(Json(InstallResult{"a-v3-rule.yaml", 3, true, "a-rule.yaml"})),
      R"({"fileName":"a-v3-rule.yaml","version":3,"changed":true,"keptYours":"a-rule.yaml"})");
}

// Installs from the plain stand-in of tests/peers/http.sh.
class InstallPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin_.available()) GTEST_SKIP() << "needs the HTTP stand-in (tests/peers/http.sh)";
  }

  // Serves each (url path below /files/, body) pair.
  void serve(const std::vector<std::pair<std::string, std::string>>& files) {
    // Bodies travel as base64 so non-UTF-8 bytes arrive intact. Each call replaces all routes, so
    // unlisted files answer 404.
    Json routes = Json::object();
    for (const auto& [path, body] : files)
      routes["GET /files/" + path] = Json::array({{{"bodyBase64", base64::encode(body)}}});
    standin_.set_routes(routes);
  }

  Result<InstallResult> install(const CatalogueEntry& entry) {
    return install_from(plugins_, entry, standin_.url("/files/"), locks_.installed_records);
  }

  size_t downloads() const { return standin_.requests().size(); }

  InstalledRecords records() const { return load_installed_records(plugins_); }

  Locks locks_;

  testing::HttpStandIn standin_{"ODK_HTTP_URL"};
  TempDir dir_;
  // The folder does not exist yet: installs create it, and some tests point plugins_ at a fresh
  // TempDir.
  stdfs::path plugins_ = dir_ / "Plugins";
};

// The first install writes the file, its record and PLUGIN_FORMAT.md.
TEST_F(InstallPeerTest, InstallsIntoAnEmptyFolderAndRecordsIt) {
  const CatalogueEntry entry = entry_for("de/rules/basic-rule.yaml", kRule, 1);
  serve({{"de/rules/basic-rule.yaml", kRule}});
  auto result = install(entry);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (InstallResult{"de-basic-rule.yaml", 1, true, std::nullopt}));
  EXPECT_EQ(read(plugins_ / "de-basic-rule.yaml"), kRule);
  EXPECT_EQ(
      records(),
      (InstalledRecords{{"de-basic-rule.yaml", {"de/rules/basic-rule.yaml", 1, entry.sha256}}}));
  EXPECT_TRUE(stdfs::exists(plugins_ / "PLUGIN_FORMAT.md"));

  serve({});
  auto again = install(entry);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(*again, (InstallResult{"de-basic-rule.yaml", 1, false, std::nullopt}));
  EXPECT_EQ(downloads(), 0u);
}

// The v1 file still has its recorded hash, so v2 overwrites it in place and the record moves to
// version 2.
TEST_F(InstallPeerTest, ANewerVersionReplacesAnUntouchedInstall) {
  serve({{"de/rules/basic-rule.yaml", kRule}});
  ASSERT_TRUE(install(entry_for("de/rules/basic-rule.yaml", kRule, 1)).ok());
  const CatalogueEntry v2 = entry_for("de/rules/basic-rule.yaml", kRuleV2, 2);
  serve({{"de/rules/basic-rule.yaml", kRuleV2}});
  auto result = install(v2);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (InstallResult{"de-basic-rule.yaml", 2, true, std::nullopt}));
  EXPECT_EQ(read(plugins_ / "de-basic-rule.yaml"), kRuleV2);
  EXPECT_EQ(records().at("de-basic-rule.yaml"),
            (Installed{"de/rules/basic-rule.yaml", 2, v2.sha256}));
}

// The edit makes the file's hash differ from its record, so v4 goes under the kept-edit name and
// keptYours names the edited file. The old record keeps version 3.
TEST_F(InstallPeerTest, AnEditedFileIsKeptAndTheNewVersionGoesBesideIt) {
  const std::string path = "in/acme/cards-parser.yaml";
  serve({{path, kParser}});
  ASSERT_TRUE(install(entry_for(path, kParser, 3)).ok());
  const std::string edited = kParser + "# my change\n";
  put_file(plugins_ / "acme-cards-parser.yaml", edited);

  const CatalogueEntry v4 = entry_for(path, kParserV4, 4);
  serve({{path, kParserV4}});
  auto result = install(v4);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result,
            (InstallResult{"acme-cards-v4-parser.yaml", 4, true, "acme-cards-parser.yaml"}));
  EXPECT_EQ(read(plugins_ / "acme-cards-parser.yaml"), edited);
  EXPECT_EQ(read(plugins_ / "acme-cards-v4-parser.yaml"), kParserV4);
  EXPECT_EQ(records().at("acme-cards-parser.yaml").version, 3u);
  EXPECT_EQ(records().at("acme-cards-v4-parser.yaml"), (Installed{path, 4, v4.sha256}));

  // Repeating finds the kept-edit file matching its own record and downloads nothing.
  serve({});
  auto again = install(v4);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(*again, (InstallResult{"acme-cards-v4-parser.yaml", 4, false, std::nullopt}));
  EXPECT_EQ(downloads(), 0u);
}

// A file under the install name is the user's own when no record exists or the record names
// another catalogue path. This holds even when the recorded hash matches the file.
TEST_F(InstallPeerTest, AFileOfAnotherOriginIsTheUsersOwn) {
  const std::string path = "de/rules/basic-rule.yaml";
  struct Case {
    const char* name;
    const char* records;  // the records file before the install; empty: none
  } cases[] = {
      {"no record", ""},
      {"a record of another catalogue path",
       "de-basic-rule.yaml:\n  path: de/rules/other-rule.yaml\n  version: 1\n  sha256: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    plugins_ = dir / "Plugins";
    const std::string own = "name: Mine\ntags:\n- {account: Mine}\n";
    put_file(plugins_ / "de-basic-rule.yaml", own);
    // An empty records text means no records file is written. Otherwise the file's own hash
    // completes the record, so only the path differs.
    if (*c.records)
      put_file(plugins_ / ".library-installed.yaml", c.records + hash::sha256_hex(own) + "\n");
    serve({{path, kRuleV2}});
    auto result = install(entry_for(path, kRuleV2, 2));
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(*result, (InstallResult{"de-basic-v2-rule.yaml", 2, true, "de-basic-rule.yaml"}));
    EXPECT_EQ(read(plugins_ / "de-basic-rule.yaml"), own);
  }
}

// A file already identical to the entry counts as installed with no download, and no record is
// created for it.
TEST_F(InstallPeerTest, AMatchingFileWithoutRecordStaysWithoutOne) {
  put_file(plugins_ / "de-basic-rule.yaml", kRule);
  serve({});
  auto result = install(entry_for("de/rules/basic-rule.yaml", kRule, 1));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (InstallResult{"de-basic-rule.yaml", 1, false, std::nullopt}));
  EXPECT_FALSE(stdfs::exists(plugins_ / ".library-installed.yaml"));
  EXPECT_EQ(downloads(), 0u);
}

// Both names already hold unrecorded text that differs from the entry, so the install stops before
// downloading and leaves both files untouched.
TEST_F(InstallPeerTest, AnEditedKeptEditCopyIsNeverOverwritten) {
  const std::string path = "de/rules/basic-rule.yaml";
  put_file(plugins_ / "de-basic-rule.yaml", "name: Mine\ntags:\n- {account: A}\n");
  put_file(plugins_ / "de-basic-v2-rule.yaml", "name: Mine too\ntags:\n- {account: B}\n");
  serve({{path, kRuleV2}});
  auto result = install(entry_for(path, kRuleV2, 2));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "Both de-basic-rule.yaml and de-basic-v2-rule.yaml hold changes of your own. Rename "
            "one of them, then install the plugin again.");
  EXPECT_EQ(read(plugins_ / "de-basic-v2-rule.yaml"), "name: Mine too\ntags:\n- {account: B}\n");
  EXPECT_EQ(downloads(), 0u);
}

// An existing file over plugin::kMaxPluginBytes, under either name, is refused before any
// download, and nothing is written or recorded.
TEST_F(InstallPeerTest, AFileInTheWayOverThePluginLimitIsRefused) {
  const std::string path = "de/rules/basic-rule.yaml";
  const std::string huge(plugin::kMaxPluginBytes + 1, 'x');
  const std::string own = "name: Mine\ntags:\n- {account: A}\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
  } cases[] = {
      {"under the install name",
       {{"de-basic-rule.yaml", huge}},
       "de-basic-rule.yaml is larger than the limit of 4 MiB for a plugin"},
      {"under the kept-edit name",
       {{"de-basic-rule.yaml", own}, {"de-basic-v2-rule.yaml", huge}},
       "de-basic-v2-rule.yaml is larger than the limit of 4 MiB for a plugin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(plugins_);
    for (const auto& [name, text] : c.files) put_file(plugins_ / name, text);
    serve({{path, kRuleV2}});
    auto result = install(entry_for(path, kRuleV2, 2));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_EQ(downloads(), 0u);
    // Compares with == inside EXPECT_TRUE so a mismatch on the oversized text is not printed in
    // full.
    for (const auto& [name, text] : c.files) EXPECT_TRUE(read(plugins_ / name) == text) << name;
    EXPECT_FALSE(stdfs::exists(plugins_ / ".library-installed.yaml"));
  }
}

// Covers every check a download must pass: matching size and hash, UTF-8 text, plugin validation,
// a kind at the end of the file name, and a body within kPluginFileLimit. Any failure leaves the
// plugins folder uncreated.
TEST_F(InstallPeerTest, ADownloadThatFailsItsChecksWritesNothing) {
  const std::string path = "de/rules/basic-rule.yaml";
  const std::string mismatch =
      "The downloaded plugin doesn't match the library's catalogue (it may have just changed). "
      "Try again in a few minutes.";
  CatalogueEntry upper = entry_for(path, kRule, 1);
  // Upper-casing the catalogue digest makes identical bytes fail, so the digest is compared
  // case-sensitively.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CatalogueEntry other_hash = entry_for(path, kRule, 1);
  other_hash.sha256 = hash::sha256_hex("something else");
  const std::string not_utf8 = "name: \xff\xfe\n";
  const std::string broken = "name: Basic\nrules:\n- {kind: expense}\n";
  struct Case {
    const char* name;
    std::string served;
    CatalogueEntry entry;
    std::string error;
  } cases[] = {
      {"one byte longer", kRule + " ", entry_for(path, kRule, 1), mismatch},
      {"one byte shorter", kRule.substr(1), entry_for(path, kRule, 1), mismatch},
      {"right size, other hash", kRule, other_hash, mismatch},
      {"upper-case hash in the catalogue", kRule, upper, mismatch},
      {"not UTF-8", not_utf8, entry_for(path, not_utf8, 1), "The downloaded plugin isn't text."},
      {"not a valid plugin", broken, entry_for(path, broken, 1),
       "This plugin doesn't work with this version of the app (rules[1].type: required for kind: "
       "expense (essential | non-essential); rules[1].category: required for kind: expense). "
       "Update Ondrake Rurarozida."},
      {"no kind in the name", kRule, entry_for("de/acme/notes.yaml", kRule, 1),
       "not a plugin file name"},
      {"too large", std::string(kPluginFileLimit + 1, 'x'),
       entry_for(path, std::string(kPluginFileLimit + 1, 'x'), 1),
       standin_.url("/files/") + path + " is larger than expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The notes.yaml path is served too, so the no-kind case fails on its name rather than on a
    // 404.
    serve({{path, c.served}, {"de/acme/notes.yaml", c.served}});
    auto result = install(c.entry);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_FALSE(stdfs::exists(plugins_));
  }
}

// Each path segment is percent-encoded in the request, while the local name keeps the spaces. A
// path that is not served fails with the full address and the status.
TEST_F(InstallPeerTest, TheDownloadAddressEncodesEachSegment) {
  const std::string path = "in/acme b/cards parser.yaml";
  serve({{"in/acme%20b/cards%20parser.yaml", kParser}});
  auto result = install(entry_for(path, kParser, 1));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->file_name, "acme b-cards parser.yaml");
  EXPECT_EQ(standin_.requests().at(0)["path"], "/files/in/acme%20b/cards%20parser.yaml");

  serve({});
  auto missing = install(entry_for("de/rules/gone-rule.yaml", kRule, 1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            standin_.url("/files/de/rules/gone-rule.yaml") + " answered 404");
}

// Refuses install names beginning with a dot, and names holding a backslash or a control byte, all
// before any download.
TEST_F(InstallPeerTest, NamesThatWouldLeaveOneFileInsideTheFolderAreRefused) {
  serve({});
  for (const char* path : {".library-rule.yaml", ".x/rules/y-rule.yaml", "a/b/c\\d-rule.yaml",
                           "a/b/c\x01-rule.yaml"}) {
    SCOPED_TRACE(path);
    auto result = install(entry_for(path, kRule, 1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "not a plugin file name");
  }
  EXPECT_EQ(downloads(), 0u);
}

// The faulty records file counts as empty, and after the install it holds only the new record.
TEST_F(InstallPeerTest, AFaultyRecordsFileCountsAsEmpty) {
  put_file(plugins_ / ".library-installed.yaml", "x-rule.yaml: {path: p}\n");
  serve({{"de/rules/basic-rule.yaml", kRule}});
  ASSERT_TRUE(install(entry_for("de/rules/basic-rule.yaml", kRule, 1)).ok());
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(records().count("de-basic-rule.yaml"), 1u);
}

// The command: the catalogue from ODK_LIBRARY_URL, the entry by its exact path.
TEST_F(InstallPeerTest, TheCommandFindsTheEntryInAFreshCatalogue) {
  const CatalogueEntry entry = entry_for("de/rules/basic-rule.yaml", kRule, 1);
  const std::string index =
      R"({"format":1,"plugins":[{"path":"de/rules/basic-rule.yaml","kind":"rule","name":"Basic",)"
      R"("version":1,"sha256":")" +
      entry.sha256 + R"(","size":)" + std::to_string(entry.size) + "}]}";
  standin_.set_routes(
      {{"GET /lib/index.json", Json::array({{{"body", index}}})},
       {"GET /lib/files/de/rules/basic-rule.yaml", Json::array({{{"body", kRule}}})}});
  EnvGuard url("ODK_LIBRARY_URL", standin_.url("/lib/"));
  config::ConfigFile file;
  file.settings.plugins_dir = plugins_.string();
  config::SharedStore store(dir_ / "config.yaml", file);

  // The path is matched exactly: differing by one capital letter makes the entry count as no
  // longer in the library.
  auto missing = library_install(store, locks_, "de/rules/Basic-rule.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "That plugin is no longer in the library.");

  auto result = library_install(store, locks_, "de/rules/basic-rule.yaml");
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (InstallResult{"de-basic-rule.yaml", 1, true, std::nullopt}));
  // The listing afterwards shows the new file with the catalogue's path, version and hash.
  EXPECT_EQ(json::dump(library_installed(store)),
            R"({"de-basic-rule.yaml":{"path":"de/rules/basic-rule.yaml","version":1,"sha256":")" +
                entry.sha256 + R"("}})");
}

}  // namespace
}  // namespace odk::library
