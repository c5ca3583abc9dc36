/*
 * Tests the library update check and suggestions against the catalogue. statuses pairs each
 * installed record whose file can be read with the catalogue entry for its path, giving both
 * versions and whether the file's hash has changed. matches picks catalogue parsers by email
 * domain first, then by institution name. library_check and library_suggest fetch the catalogue
 * index over HTTP from the configured library address and read the installed records of the
 * plugins folder, and both fail with the same message when the index cannot be fetched.
 */
#include "library/update_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/config_store.h"
#include "plugin/plugin_files.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/http_standin.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "util/json.h"

namespace odk::library {
namespace {

namespace stdfs = std::filesystem;
using testing::EnvGuard;
using testing::put_file;
using testing::TempDir;

// Builds a catalogue entry whose name is derived from its path, with a fixed 64-character hash and
// a size of 1.
CatalogueEntry entry(std::string path, std::string kind, uint32_t version,
                     std::string institution = "", std::vector<std::string> domains = {}) {
  CatalogueEntry e;
  e.path = std::move(path);
  e.kind = std::move(kind);
  e.name = "Name of " + e.path;
  e.version = version;
  e.institution = std::move(institution);
  e.email_domains = std::move(domains);
  e.sha256 = std::string(64, 'a');
  e.size = 1;
  return e;
}

std::vector<std::string> paths(const std::vector<CatalogueEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(UpdateStatuses, OnePerReadableRecordAgainstTheCatalogue) {
  const std::string text = "name: A\n";
  // The recorded hash is that of this text, so a file holding exactly this text counts as
  // unedited.
  const std::string sha = hash::sha256_hex(text);
  Catalogue catalogue;
  // Two entries share one path with different kinds; the rule records are matched with the rule
  // entry at version 3, never the parser at version 9.
  catalogue.plugins = {entry("de/rules/a-rule.yaml", "rule", 3),
                       entry("de/rules/a-rule.yaml", "parser", 9)};
  // gone-rule has no file and is left out of the result; removed-rule has a file but its path is
  // not in the catalogue.
  const InstalledRecords records = {
      {"de-a-rule.yaml", {"de/rules/a-rule.yaml", 2, sha}},
      {"edited-rule.yaml", {"de/rules/a-rule.yaml", 3, sha}},
      {"gone-rule.yaml", {"de/rules/a-rule.yaml", 3, sha}},
      {"removed-rule.yaml", {"de/rules/removed-rule.yaml", 1, sha}},
  };
  const std::map<std::string, std::string> files = {
      {"de-a-rule.yaml", text}, {"edited-rule.yaml", text + " "}, {"removed-rule.yaml", text}};
  // Reads a file by name; nullopt stands for a file that cannot be read.
  auto read = [&](const std::string& name) -> std::optional<std::string> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  const std::string name = "Name of de/rules/a-rule.yaml";
  // The result follows the records' name order. A path missing from the catalogue gives the file
  // name as its name, an empty kind and no library version.
  EXPECT_EQ(statuses(records, catalogue, read),
            (std::vector<UpdateStatus>{
                {"de-a-rule.yaml", "de/rules/a-rule.yaml", name, "rule", 2, 3, false},
                {"edited-rule.yaml", "de/rules/a-rule.yaml", name, "rule", 3, 3, true},
                {"removed-rule.yaml", "de/rules/removed-rule.yaml", "removed-rule.yaml", "", 1,
                 std::nullopt, false},
            }));
  // A missing library version is written as JSON null.
  EXPECT_EQ(json::dump(Json(statuses(records, catalogue, read).back())),
            R"({"fileName":"removed-rule.yaml","path":"de/rules/removed-rule.yaml",)"
            R"("name":"removed-rule.yaml","kind":"","installedVersion":1,"libraryVersion":null,)"
            R"("edited":false})");
}

TEST(SuggestionMatches, ByDomainFirstThenByInstitutionName) {
  Catalogue catalogue;
  // Domains are compared without case but otherwise whole, so the parent domain and the entry with
  // a leading blank never match, and the rule entry is left out although its domain fits.
  catalogue.plugins = {
      entry("name-acme", "parser", 1, "Acme Bank"),
      entry("domain-upper", "parser", 1, "Other", {"@MAIL.Acme.COM"}),
      entry("parent-domain", "parser", 1, "Other", {"@acme.com"}),
      entry("rule-domain", "rule", 1, "Acme Bank", {"@mail.acme.com"}),
      entry("both", "parser", 1, "Acme Bank Ltd", {"@mail.acme.com"}),
      entry("name-bank", "parser", 1, "First Bank"),
      entry("spaced-domain", "parser", 1, "Other", {" @mail.acme.com"}),
  };
  // Domain matches come first in catalogue order, then name matches not already listed. An address
  // without an at sign is taken whole as the domain. In this table either institution name
  // containing the other, ignoring case, is a match, and an institution of only punctuation
  // matches nothing.
  struct Case {
    const char* address;
    const char* institution;
    std::vector<std::string> expected;
  } cases[] = {
      {" Statements@Mail.ACME.com ", "ACME Bank Ltd.", {"domain-upper", "both", "name-acme"}},
      {"mail.acme.com", "", {"domain-upper", "both"}},
      {"someone@localhost", "Acme", {"name-acme", "both"}},
      {"", "Bank", {"name-acme", "both", "name-bank"}},
      {"", "!!!", {}},
      {"x@nowhere.example", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.institution);
    EXPECT_EQ(paths(matches(catalogue, c.address, c.institution)), c.expected);
  }
}

TEST(SuggestionJson, TheEntryKeysThenInstalledAs) {
  // A suggestion writes every entry key, author included, followed by installedAs.
  CatalogueEntry e = entry("in/acme/cards-parser.yaml", "parser", 2);
  e.author = plugin::Author{"Ann", ""};
  EXPECT_EQ(json::dump(Json(Suggestion{e, "acme-cards-parser.yaml"})),
            R"({"path":"in/acme/cards-parser.yaml","kind":"parser",)"
            R"("name":"Name of in/acme/cards-parser.yaml","description":"","version":2,)"
            R"("country":"","institution":"","statementType":"","fileTypes":[],"emailDomains":[],)"
            R"("author":{"name":"Ann","link":""},"maintainer":"","updated":"",)"
            R"("sha256":")" +
                std::string(64, 'a') + R"(","size":1,"installedAs":"acme-cards-parser.yaml"})");
  // An entry without an author writes null for it.
  EXPECT_EQ(Json(Suggestion{entry("p", "parser", 1), std::nullopt})["author"], Json(nullptr));
}

// The two commands against a catalogue served by the plain stand-in of tests/peers/http.sh.
class UpdateCheckPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin_.available()) GTEST_SKIP() << "needs the HTTP stand-in (tests/peers/http.sh)";
    // The plugins folder lies inside the temporary folder, so each test starts with none.
    file_.settings.plugins_dir = plugins_.string();
  }

  // Serves this text as the catalogue index at /lib/index.json.
  void serve_index(const std::string& index) {
    standin_.set_routes({{"GET /lib/index.json", Json::array({{{"body", index}}})}});
  }

  testing::HttpStandIn standin_{"ODK_HTTP_URL"};
  TempDir dir_;
  stdfs::path plugins_ = dir_ / "Plugins";
  config::ConfigFile file_;
};

// A catalogue of one parser at version 3 and one rule, both listing the same email domain.
constexpr const char* kIndex =
    R"({"format":1,"plugins":[)"
    R"({"path":"in/acme/cards-parser.yaml","kind":"parser","name":"Acme cards","version":3,)"
    R"("institution":"Acme","emailDomains":["@acme.in"],"sha256":"ab","size":1},)"
    R"({"path":"in/rules/basic-rule.yaml","kind":"rule","name":"Basic","version":1,)"
    R"("emailDomains":["@acme.in"],"sha256":"cd","size":1}]})";

TEST_F(UpdateCheckPeerTest, CheckReportsInstalledAgainstOfferedVersions) {
  serve_index(kIndex);
  // The library address ends in a slash, and index.json is fetched below it.
  EnvGuard url("ODK_LIBRARY_URL", standin_.url("/lib/"));
  config::SharedStore store(dir_ / "config.yaml", file_);

  // With no records file the check succeeds with no statuses.
  auto empty = library_check(store);
  ASSERT_TRUE(empty.ok()) << empty.error().display();
  EXPECT_TRUE(empty->empty());

  put_file(plugins_ / "acme-cards-parser.yaml", "x");
  // A file over the plugin limit is not read: it is left out as a deleted one is.
  const std::string huge(plugin::kMaxPluginBytes + 1, 'x');
  put_file(plugins_ / "huge-parser.yaml", huge);
  // Three records for one path: the first has a matching file, the second no file, the third a
  // file too large to be read. Only the first yields a status, unedited, with the name taken from
  // the catalogue.
  ASSERT_TRUE(
      save_installed_records(
          plugins_,
          {{"acme-cards-parser.yaml", {"in/acme/cards-parser.yaml", 2, hash::sha256_hex("x")}},
           {"deleted-parser.yaml", {"in/acme/cards-parser.yaml", 2, "ff"}},
           {"huge-parser.yaml", {"in/acme/cards-parser.yaml", 2, hash::sha256_hex(huge)}}})
          .ok());
  auto checked = library_check(store);
  ASSERT_TRUE(checked.ok()) << checked.error().display();
  EXPECT_EQ(*checked,
            (std::vector<UpdateStatus>{{"acme-cards-parser.yaml", "in/acme/cards-parser.yaml",
                                        "Acme cards", "parser", 2, 3, false}}));
}

TEST_F(UpdateCheckPeerTest, SuggestNamesAnUpToDateInstall) {
  serve_index(kIndex);
  EnvGuard url("ODK_LIBRARY_URL", standin_.url("/lib/"));
  config::SharedStore store(dir_ / "config.yaml", file_);
  // installedAs is set only when a record for the entry's path has at least the catalogue's
  // version and its file exists; the file's content is not compared with the recorded hash. Among
  // several such records the first in name order is given, whatever its version.
  struct Case {
    const char* name;
    InstalledRecords records;
    std::vector<std::string> files;
    std::optional<std::string> installed_as;
  } cases[] = {
      {"no records", {}, {}, std::nullopt},
      {"an older version",
       {{"a-parser.yaml", {"in/acme/cards-parser.yaml", 2, "x"}}},
       {"a-parser.yaml"},
       std::nullopt},
      {"a later version, the first name wins",
       {{"b-parser.yaml", {"in/acme/cards-parser.yaml", 4, "x"}},
        {"a-parser.yaml", {"in/acme/cards-parser.yaml", 3, "x"}}},
       {"a-parser.yaml", "b-parser.yaml"},
       "a-parser.yaml"},
      {"the file was deleted",
       {{"a-parser.yaml", {"in/acme/cards-parser.yaml", 3, "x"}}},
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty plugins folder.
    stdfs::remove_all(plugins_);
    stdfs::create_directories(plugins_);
    for (const auto& f : c.files) put_file(plugins_ / f, "edited or not");
    ASSERT_TRUE(save_installed_records(plugins_, c.records).ok());
    // The address domain in capitals still matches the parser's domain; the rule with the same
    // domain is never suggested, so there is exactly one suggestion.
    auto suggested = library_suggest(store, "bank@ACME.in", "");
    ASSERT_TRUE(suggested.ok()) << suggested.error().display();
    ASSERT_EQ(suggested->size(), 1u);
    EXPECT_EQ(suggested->at(0).entry.path, "in/acme/cards-parser.yaml");
    EXPECT_EQ(suggested->at(0).installed_as, c.installed_as);
  }
}

TEST_F(UpdateCheckPeerTest, AnUnreachableLibraryFailsBothCommands) {
  // No routes at all, so the index request gets a 404, and both commands report the same message
  // naming the index address.
  standin_.set_routes(Json::object());
  EnvGuard url("ODK_LIBRARY_URL", standin_.url("/lib/"));
  config::SharedStore store(dir_ / "config.yaml", file_);
  const std::string message =
      "The plugin library couldn't be reached: " + standin_.url("/lib/index.json") +
      " answered 404";
  auto checked = library_check(store);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().display(), message);
  auto suggested = library_suggest(store, "a@b.c", "x");
  ASSERT_FALSE(suggested.ok());
  EXPECT_EQ(suggested.error().display(), message);
}

}  // namespace
}  // namespace odk::library
