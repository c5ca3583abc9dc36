/*
 * Tests the built-in catalogue of email providers returned by load_providers, the parse_providers
 * reader, and the JSON form of EmailProvider. The checks cover nine entries in a fixed order with
 * their texts and counts, and the rules for which optional fields are set. They also cover a
 * twelve-key JSON object with nulls, and reading rules that skip unknown keys but reject missing
 * keys, duplicates and unknown sign-in variants.
 */
#include "config/providers.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace odk::config {
namespace {

// Reports a load failure without stopping and returns an empty list, so a later size assertion is
// what ends the test.
std::vector<EmailProvider> providers() {
  auto loaded = load_providers();
  EXPECT_TRUE(loaded.ok()) << loaded.error().display();
  return loaded.ok() ? *loaded : std::vector<EmailProvider>{};
}

TEST(Providers, TheCatalogueListsNineProvidersInOrderWithTheirTexts) {
  // Expected values for one catalogue entry, in catalogue order: texts, the number of domains and
  // steps, and whether notes are present.
  struct Row {
    const char* id;
    const char* name;
    const char* username;
    const char* password_kind;
    size_t domains, steps;
    bool notes;
  } rows[] = {
      {"gmail", "Gmail", "Your full Gmail address", "App password (16 characters)", 2, 5, true},
      {"outlook", "Outlook / Hotmail / Microsoft 365", "Filled in when you sign in",
       "Sign in with Microsoft (no password)", 6, 4, true},
      {"yahoo", "Yahoo Mail", "Your full Yahoo address", "App password", 5, 4, false},
      {"icloud", "iCloud Mail (Apple)", "Your iCloud Mail address (e.g. name@icloud.com)",
       "App-specific password", 3, 5, true},
      {"zoho", "Zoho Mail", "Your full Zoho address",
       "App-specific password (if 2FA is on), otherwise your Zoho password", 3, 3, true},
      {"aol", "AOL Mail", "Your full AOL address", "App password", 2, 4, false},
      {"gmx", "GMX", "Your full GMX address",
       "Your GMX password, or an app-specific password if 2FA is on", 3, 3, true},
      {"fastmail", "Fastmail", "Your full Fastmail address", "App password", 2, 4, false},
      {"custom", "Other (IMAP)", "Usually your full email address",
       "Your mail password or an app password", 0, 4, false},
  };
  const auto list = providers();
  ASSERT_EQ(list.size(), std::size(rows));
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& p = list[i];
    const auto& row = rows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.username, row.username);
    EXPECT_EQ(p.password_kind, row.password_kind);
    EXPECT_EQ(p.domains.size(), row.domains);
    EXPECT_EQ(p.steps.size(), row.steps);
    EXPECT_EQ(p.notes.has_value(), row.notes);
    // Rules checked for every entry: port 993 throughout, an empty host only for custom, and
    // Microsoft sign-in only for outlook. Only gmail has a password link, and every entry but
    // outlook and custom has a help link.
    EXPECT_EQ(p.imap_port, 993);
    EXPECT_EQ(p.imap_host.empty(), p.id == "custom");
    EXPECT_EQ(p.sign_in, p.id == "outlook" ? SignIn::kMicrosoft : SignIn::kPassword);
    EXPECT_EQ(p.password_url.has_value(), p.id == "gmail");
    EXPECT_EQ(p.help_url.has_value(), p.id != "outlook" && p.id != "custom");
    // Domains are stored already in lower case.
    for (const auto& domain : p.domains) EXPECT_EQ(domain, text::to_lower(domain));
  }
}

TEST(Providers, StepsKeepTheirQuotesAndSymbols) {
  const auto list = providers();
  ASSERT_EQ(list.size(), 9u);
  struct Case {
    // Indexes into the catalogue list and into that provider's steps; at() makes a wrong step
    // index fail as an exception.
    size_t provider, step;
    const char* text;
  } cases[] = {
      {0, 2, "Enter a name such as \"Ondrake Rurarozida\" and click Create."},
      {0, 3,
       "Copy the 16-character password Google shows and paste it into Password below. "
       "Spaces don't matter."},
      {3, 0,
       "Make sure iCloud Mail is turned on for your Apple Account (Settings \u2192 [your "
       "name] \u2192 iCloud \u2192 Mail on an iPhone or Mac)."},
      {7, 2,
       "Choose access \"Mail (IMAP/POP/SMTP)\", name it \"Ondrake Rurarozida\", and "
       "generate it."},
      {8, 0, "Look up your provider's IMAP settings. Search for \"<provider> IMAP settings\"."},
      {6, 0, "In GMX, open Email \u2192 Settings \u2192 POP3 & IMAP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(list[c.provider].steps.at(c.step), c.text);
  }
  EXPECT_EQ(*list[1].notes,
            "Microsoft has turned off passwords and app passwords for mail apps, so Outlook "
            "accounts sign in on Microsoft's page instead. For a work or school Microsoft 365 "
            "account, pick this provider too; your organisation may need to allow the app first. "
            "Microsoft may show the app as \"unverified\".");
}

TEST(Providers, JsonHasTwelveKeysWithNullsForAbsentTexts) {
  const auto list = providers();
  ASSERT_EQ(list.size(), 9u);
  // The conversion to Json writes absent optional texts as null rather than leaving the keys out,
  // and writes the sign-in kind as a lower-case string.
  const Json custom = list.back();
  EXPECT_EQ(json::dump(custom),
            R"j({"id":"custom","name":"Other (IMAP)","domains":[],"imapHost":"","imapPort":993,)j"
            R"j("username":"Usually your full email address",)j"
            R"j("passwordKind":"Your mail password or an app password","helpUrl":null,)j"
            R"j("passwordUrl":null,"steps":["Look up your provider's IMAP settings. Search for )j"
            R"j(\"<provider> IMAP settings\".","Enter the IMAP server and its SSL/TLS port )j"
            R"j((usually 993).","If your account uses two-factor authentication, create an app )j"
            R"j(password with your provider and use it below.","Make sure IMAP access is enabled )j"
            R"j(in your mail settings, then use Test connection."],"notes":null,)j"
            R"j("signIn":"password"})j");
  const Json outlook = list[1];
  EXPECT_EQ(outlook["signIn"], "microsoft");
  // Every entry yields the same twelve keys in the same order, whether or not its optional texts
  // are set.
  for (const auto& p : list) {
    const Json j = p;
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "domains", "imapHost", "imapPort",
                                              "username", "passwordKind", "helpUrl", "passwordUrl",
                                              "steps", "notes", "signIn"}));
  }
}

// Two loads compare equal field by field.
TEST(Providers, EveryCallReadsTheSameList) { EXPECT_EQ(providers(), providers()); }

TEST(Providers, ReadingRulesOfTheCatalogueText) {
  // The smallest accepted entry omits signIn, helpUrl, passwordUrl and notes; the checks below
  // show it gets password sign-in and no help link.
  const std::string entry =
      "- id: x\n  name: X\n  domains: []\n  imapHost: h\n  imapPort: 993\n  username: u\n"
      "  passwordKind: p\n  steps: [a]\n";
  struct Case {
    const char* name;
    std::string text;
    // Only the start of an error is compared, since some messages go on with a position.
    std::string error;  // empty: reads
  } cases[] = {
      {"the smallest entry", entry, ""},
      {"an unknown key is skipped", entry + "  later: {nested: [1, 2]}\n", ""},
      {"a missing key", "- id: x\n  name: X\n",
       "could not read YAML: missing field `domains` at line 1 column 3"},
      {"a key twice", entry + "  name: Y\n", "could not read YAML: duplicate key `name`"},
      {"a sign-in kind in other case", entry + "  signIn: Microsoft\n",
       "could not read YAML: unknown variant `Microsoft`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_providers(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      ASSERT_EQ(read->size(), 1u);
      EXPECT_EQ((*read)[0].sign_in, SignIn::kPassword);
      EXPECT_EQ((*read)[0].help_url, std::nullopt);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().display().substr(0, c.error.size()), c.error);
    }
  }
}

}  // namespace
}  // namespace odk::config
