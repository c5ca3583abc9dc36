/*
 * Tests the library metadata block of a plugin. check() returns problem messages in a fixed order:
 * the updated date, then the author, then each email domain. write_json() writes only the fields
 * that are set, and slug() turns text into lower-case words joined by hyphens. with_library()
 * rewrites a YAML text so its top-level library blocks are replaced by one built from a
 * LibraryInfo, and library_info_from_json() reads the block strictly. Most tests run a table of
 * cases in a loop under SCOPED_TRACE, so a failure names its case.
 */
#include "plugin/library_info.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::plugin {
namespace {

using Problems = std::vector<std::string>;

// Only shape and ranges are checked: a four-digit year, a two-digit month from 01 to 12 and a
// two-digit day from 01 to 31, joined by hyphens. Day 31 of month 2 therefore passes. An empty
// string counts as not set and passes. Padding, slashes, short parts and day 00 or 32 all fail.
TEST(LibraryInfo, UpdatedMustLookLikeADate) {
  struct Case {
    const char* updated;
    bool passes;
  } cases[] = {
      {"2026-10-04", true},  {"2026-02-31", true},  {"", true},
      {"2026-13-01", false}, {"2026-00-10", false}, {"2026-1-04", false},
      {"2026/10/04", false}, {"26-10-04", false},   {"2026-10-04 ", false},
      {"          ", false}, {"2026-10-00", false}, {"2026-10-32", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updated);
    plugin::LibraryInfo info;
    info.updated = c.updated;
    Problems expected;
    // The message quotes the text exactly as given, so the trailing-space case shows its space
    // inside the quotes.
    if (!c.passes)
      expected.push_back(std::string("library.updated: \"") + c.updated +
                         "\" isn't a date like 2026-10-04");
    EXPECT_EQ(check(info), expected);
  }
}

TEST(LibraryInfo, AuthorNameAndLink) {
  const std::string kName = "library.author.name: required when author is set";
  const std::string kLink = "library.author.link: must start with https:// or http://";
  struct Case {
    const char* name;
    const char* link;
    Problems expected;
  } cases[] = {
      {"Asha", "", {}},
      {"Asha", "https://example.org/asha", {}},
      {"Asha", "  http://example.org  ", {}},
      {"Asha", "ftp://example.org", {kLink}},
      {"Asha", "example.org", {kLink}},
      {"Asha", "HTTPS://example.org", {kLink}},
      {" \t", "", {kName}},
      {"", "mailto:a@b.c", {kName, kLink}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.link);
    plugin::LibraryInfo info;
    info.author = plugin::Author{c.name, c.link};
    EXPECT_EQ(check(info), c.expected);
  }
  EXPECT_EQ(check(plugin::LibraryInfo{}), Problems{});  // no author, no author messages
}

// The date message comes first, then the author name, then one message per bad domain in list
// order; the empty author link adds nothing. In these cases a domain passes only as an at sign
// followed by a dotted name with no spaces or second at sign. Surrounding spaces are trimmed
// before the check, so the all-space entry is reported as an empty string.
TEST(LibraryInfo, EmailDomainsEachReportedInOrderAfterDateAndAuthor) {
  plugin::LibraryInfo info;
  info.updated = "soon";
  info.author = plugin::Author{"", ""};
  info.email_domains = {"@bank.example",  "  @mail.bank.co.in ", "bank.example", "@localhost",
                        "@bank .example", "@a@b.example",        "   "};
  EXPECT_EQ(check(info),
            (Problems{
                "library.updated: \"soon\" isn't a date like 2026-10-04",
                "library.author.name: required when author is set",
                "library.emailDomains: \"bank.example\" should look like @examplebank.com",
                "library.emailDomains: \"@localhost\" should look like @examplebank.com",
                "library.emailDomains: \"@bank .example\" should look like @examplebank.com",
                "library.emailDomains: \"@a@b.example\" should look like @examplebank.com",
                "library.emailDomains: \"\" should look like @examplebank.com",
            }));
}

// write_json stores the block under the key library. An absent optional becomes null and an empty
// LibraryInfo becomes an empty object. Unset fields and an empty author link are left out rather
// than written as empty strings. The everything case also fixes the key order, which matches the
// order of the positional initialiser.
TEST(LibraryInfo, JsonLeavesOutWhatIsNotSet) {
  struct Case {
    const char* name;
    std::optional<plugin::LibraryInfo> info;
    const char* json;
  } cases[] = {
      {"no block", std::nullopt, R"({"library":null})"},
      {"empty block", plugin::LibraryInfo{}, R"({"library":{}})"},
      {"country only", plugin::LibraryInfo{.country = "India"},
       R"({"library":{"country":"India"}})"},
      {"author without link", plugin::LibraryInfo{.author = plugin::Author{"Asha", ""}},
       R"({"library":{"author":{"name":"Asha"}}})"},
      {"everything",
       plugin::LibraryInfo{"India",
                           "Acme Bank",
                           "Savings account",
                           {"@acme.example"},
                           plugin::Author{"Asha", "https://example.org"},
                           "asha",
                           "2026-10-04"},
       R"({"library":{"country":"India","institution":"Acme Bank","statementType":"Savings account",)"
       R"("emailDomains":["@acme.example"],"author":{"name":"Asha","link":"https://example.org"},)"
       R"("maintainer":"asha","updated":"2026-10-04"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty object, so the dump holds only what write_json added.
    Json object = Json::object();
    write_json(object, c.info);
    EXPECT_EQ(json::dump(object), c.json);
  }
}

// Letters are lower-cased, and each run of characters other than ASCII letters and digits becomes
// one hyphen. Leading and trailing hyphens are dropped. The accented letter is two UTF-8 bytes yet
// gives a single hyphen, and text with no letter or digit gives an empty slug.
TEST(LibrarySlug, LowerCaseWordsJoinedByOneHyphen) {
  struct Case {
    const char* text;
    const char* slug;
  } cases[] = {
      {"  Acme Bank  ", "acme-bank"},
      {"Savings account", "savings-account"},
      {"Crédit Agricole", "cr-dit-agricole"},
      {"--A--B--", "a-b"},
      {"!!!", ""},
      {"ACME Bank Ltd.", "acme-bank-ltd"},
      {"Bank 24", "bank-24"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(slug(c.text), c.slug);
  }
}

// A top-level block is the unindented library line plus the indented or blank lines after it, up
// to the next unindented line, which may be a comment. Every such block is removed, while an
// indented library key under another key is kept. CR LF becomes LF, trailing blank or space-only
// lines are dropped, and the new block follows one line feed. When nothing else is left, the
// result therefore starts with an empty line.
TEST(WithLibrary, ReplacesEveryTopLevelBlockAndAppendsTheNewOne) {
  plugin::LibraryInfo info;
  info.country = "Germany";
  info.author = plugin::Author{"Ann", ""};
  // Only the set fields appear, with two-space indentation; the author's empty link is not
  // written.
  const std::string block = "library:\n  country: Germany\n  author:\n    name: Ann\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"block in the middle, comment after it",
       "name: A\nlibrary:\n  country: X\n\n  updated: '2020-01-01'\n# note\nversion: 2\n",
       "name: A\n# note\nversion: 2\n" + block},
      {"Windows line ends and trailing blank lines", "name: A\r\nversion: 2\r\n\r\n  \r\n",
       "name: A\nversion: 2\n" + block},
      {"only a block", "library:\n  country: X\n", "\n" + block},
      {"two blocks, a nested key kept",
       "library: {}\nname: A\ntable:\n  library: kept\nlibrary:\n  x: 1\n",
       "name: A\ntable:\n  library: kept\n" + block},
      {"no final line feed", "name: A", "name: A\n" + block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin::with_library(c.text, info), c.expected);
  }
}

// Reading accepts the same keys write_json writes, and author: null gives no author. An unknown
// key, a null for a string field, a missing author name or an unknown author key each fails with
// the exact message listed. For unknown keys, that message lists the accepted keys in write order.
TEST(LibraryInfoJson, ReadsTheBlockStrictly) {
  auto full = plugin::library_info_from_json(*json::parse(
      R"({"country":"DE","emailDomains":["@a.de"],"author":{"name":"Ann","link":"https://a"},)"
      R"("updated":"2026-01-02"})"));
  // display() is evaluated only when the assertion fails, so the reader's own error appears in the
  // log.
  ASSERT_TRUE(full.ok()) << full.error().display();
  plugin::LibraryInfo expected;
  expected.country = "DE";
  expected.email_domains = {"@a.de"};
  expected.author = plugin::Author{"Ann", "https://a"};
  expected.updated = "2026-01-02";
  EXPECT_EQ(*full, expected);
  auto null_author = plugin::library_info_from_json(*json::parse(R"({"author":null})"));
  ASSERT_TRUE(null_author.ok());
  EXPECT_FALSE(null_author->author);

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"county":"DE"})",
       "unknown field `county`, expected one of `country`, `institution`, `statementType`, "
       "`emailDomains`, `author`, `maintainer`, `updated`"},
      {R"({"country":null})", "invalid type: null, expected a string"},
      {R"({"author":{"link":"x"}})", "missing field `name`"},
      {R"({"author":{"name":"A","mail":"x"}})", "unknown field `mail`, expected `name` or `link`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = plugin::library_info_from_json(*json::parse(c.json));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().display(), c.error);
  }
}

}  // namespace
}  // namespace odk::plugin
