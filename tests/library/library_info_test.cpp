/*
 * Checks the validation and JSON output of a LibraryInfo block. check() returns a list of problem
 * strings, each starting with the dotted field path, and an empty list means the block passes.
 * Each case builds a fresh LibraryInfo, sets one or more fields, and compares the whole problem
 * vector, so both the wording and the order of messages are fixed. write_json is checked by
 * writing into an empty JSON object and comparing the dumped text, which also fixes key order and
 * which keys are left out.
 */
#include "library/library_info.h"

#include <gtest/gtest.h>

namespace odk::library {
namespace {

using Problems = std::vector<std::string>;

// The updated value must be four digits, a dash, a two-digit month from 01 to 12, a dash, and a
// two-digit day from 01 to 31. Day and month are not checked against each other, so day 31 of the
// second month passes. An empty value raises no problem, but any leading, trailing or all-blank
// spaces fail, so this field is not trimmed before the check.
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
    LibraryInfo info;
    info.updated = c.updated;
    Problems expected;
    if (!c.passes)
      expected.push_back(std::string("library.updated: \"") + c.updated +
                         "\" isn't a date like 2026-10-04");
    // A passing date must produce an empty vector, so this comparison also proves that no other
    // field is reported for a default LibraryInfo.
    EXPECT_EQ(check(info), expected);
  }
}

// Both author fields are trimmed before they are checked. A name of only blanks counts as missing,
// and a padded http link passes. The scheme test is case-sensitive, so an upper-case scheme fails.
// An empty link is allowed.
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
    LibraryInfo info;
    // When both fields fail, the name message comes before the link message, as the last case
    // shows.
    info.author = Author{c.name, c.link};
    EXPECT_EQ(check(info), c.expected);
  }
  // author is optional, and when it is absent neither author message can appear.
  EXPECT_EQ(check(LibraryInfo{}), Problems{});  // no author, no author messages
}

// Messages come in field order: updated first, then author, then one message per bad email domain
// in list order. Domains are trimmed before they are checked and quoted, so a padded valid domain
// passes and an all-blank entry is reported as "". The cases with no dot after the at sign, with
// an inner space, with a second at sign, and with no leading at sign all fail.
TEST(LibraryInfo, EmailDomainsEachReportedInOrderAfterDateAndAuthor) {
  LibraryInfo info;
  info.updated = "soon";
  // An author whose name and link are both empty gives only the name message, because an empty
  // link is allowed.
  info.author = Author{"", ""};
  info.email_domains = {"@bank.example", "  @mail.bank.co.in ", "bank.example", "@localhost",
                        "@bank .example",  "@a@b.example",         "   "};
  EXPECT_EQ(check(info), (Problems{
                             "library.updated: \"soon\" isn't a date like 2026-10-04",
                             "library.author.name: required when author is set",
                             "library.emailDomains: \"bank.example\" should look like @examplebank.com",
                             "library.emailDomains: \"@localhost\" should look like @examplebank.com",
                             "library.emailDomains: \"@bank .example\" should look like @examplebank.com",
                             "library.emailDomains: \"@a@b.example\" should look like @examplebank.com",
                             "library.emailDomains: \"\" should look like @examplebank.com",
                         }));
}

// nullopt writes a null library key, and a LibraryInfo with nothing set writes an empty object.
// Empty fields, such as a missing author link, are left out. Keys follow the struct's field order,
// as the positional "everything" case shows.
TEST(LibraryInfo, JsonLeavesOutWhatIsNotSet) {
  struct Case {
    const char* name;
    std::optional<LibraryInfo> info;
    const char* json;
  } cases[] = {
      {"no block", std::nullopt, R"({"library":null})"},
      {"empty block", LibraryInfo{}, R"({"library":{}})"},
      {"country only", LibraryInfo{.country = "India"}, R"({"library":{"country":"India"}})"},
      {"author without link", LibraryInfo{.author = Author{"Asha", ""}},
       R"({"library":{"author":{"name":"Asha"}}})"},
      {"everything",
       LibraryInfo{"India", "Acme Bank", "Savings account", {"@acme.example"},
                   Author{"Asha", "https://example.org"}, "asha", "2026-10-04"},
       R"({"library":{"country":"India","institution":"Acme Bank","statementType":"Savings account",)"
       R"("emailDomains":["@acme.example"],"author":{"name":"Asha","link":"https://example.org"},)"
       R"("maintainer":"asha","updated":"2026-10-04"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = Json::object();
    write_json(object, c.info);
    EXPECT_EQ(json::dump(object), c.json);
  }
}

}  // namespace
}  // namespace odk::library
