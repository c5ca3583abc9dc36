/*
 * Checks how a plugin is prepared for sharing in the library. build_share_draft takes a DraftInput
 * and optional details from the user. The DraftInput carries the file name, kind, text, today's
 * date, suggested email domains and earlier shares. It returns a ShareDraft holding the normalised
 * library block, the target path, the YAML with that block appended, and the problems found.
 * load_share_draft and share_prepare read the plugin from the configured plugins folder and
 * collect suggested domains from the config's watched senders. sender_domain turns an address into
 * the lower-cased domain form used for those suggestions.
 */
#include "library/share_draft.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_store.h"
#include "plugin/plugin_files.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::library {
namespace {

namespace stdfs = std::filesystem;
using testing::put_file;
using testing::TempDir;

using Texts = std::vector<std::string>;

// A complete parser text whose name and version the draft reads back; the block tests append to
// it.
const std::string kParser =
    "name: Acme cards\nversion: 4\nfileTypes: [csv]\ntable:\n  columns:\n    date: Date\n"
    "    description: Details\n    amount: Amount\n";
const std::string kRule =
    "name: Food rules\nrules:\n- {kind: expense, type: essential, category: Food, match: "
    "{description: grocer}}\n";
// A fixed value passed as today, so every expected updated field can be written out.
const std::string kToday = "2026-12-15";

// Every field is set, with stray spaces and an old updated value, to show that fields are trimmed
// and that updated is replaced by today.
plugin::LibraryInfo complete_parser_block() {
  plugin::LibraryInfo info;
  info.country = " India ";
  info.institution = "Acme Bank";
  info.statement_type = "Credit card";
  info.email_domains = {"@acme.in"};
  info.author = plugin::Author{" Ann ", " https://ann.example "};
  info.maintainer = "ann";
  info.updated = "1999-01-01";
  return info;
}

DraftInput input(std::string file_name, plugin::PluginKind kind, std::string text) {
  DraftInput in;
  in.file_name = std::move(file_name);
  in.kind = kind;
  in.text = std::move(text);
  in.today = kToday;
  return in;
}

// The address is trimmed, the part after the last at sign is kept (or the whole text when there is
// no at sign), then trimmed again, lower-cased and prefixed with an at sign. nullopt comes back
// for empty text, a missing domain, an inner space, or a domain like localhost.
TEST(SenderDomain, TheLowerCasedDomainBehindAnAt) {
  struct Case {
    const char* address;
    std::optional<std::string> domain;
  } cases[] = {
      {" Bills@Mail.Acme.IN ", "@mail.acme.in"},
      {"a@b@Acme.in", "@acme.in"},
      {"Acme.in", "@acme.in"},
      {"bills@localhost", std::nullopt},
      {"bills@", std::nullopt},
      {"bills@acme .in", std::nullopt},
      {"", std::nullopt},
      {"a@ acme.in ", "@acme.in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(sender_domain(c.address), c.domain);
  }
}

// Trailing blank lines are dropped before the library block is appended. The path is country,
// institution and statement type, lower-cased with spaces turned into dashes, followed by
// -parser.yaml; neither the file name nor the earlier shared path plays a part. The details' email
// domains are used instead of the suggestions.
TEST(ShareDraftBuild, ACompleteParserIsReadyToShare) {
  DraftInput in = input("acme-cards-parser.yaml", plugin::PluginKind::kParser, kParser + "\n\n");
  in.suggested_email_domains = {"@other.in"};
  in.shared = {{"acme-cards-parser.yaml", {"india/acme-bank/x-parser.yaml", 3, "u", 5, "d"}}};
  const ShareDraft draft = build_share_draft(in, complete_parser_block());
  EXPECT_EQ(draft.problems, Texts{});
  EXPECT_EQ(draft.plugin_name, "Acme cards");
  EXPECT_EQ(draft.version, 4u);
  EXPECT_EQ(draft.path, "india/acme-bank/credit-card-parser.yaml");
  EXPECT_EQ(draft.library.email_domains, Texts{"@acme.in"});
  // Values starting with an at sign, and the updated value, are written in quotes so YAML reads
  // them as plain strings.
  EXPECT_EQ(draft.yaml, kParser +
                            "library:\n  country: India\n  institution: Acme Bank\n"
                            "  statementType: Credit card\n  emailDomains:\n    - \"@acme.in\"\n"
                            "  author:\n    name: Ann\n    link: https://ann.example\n"
                            "  maintainer: ann\n  updated: \"" +
                            kToday + "\"\n");
  std::vector<std::string> keys;
  // The JSON form of a ShareDraft has exactly these keys, in this order.
  const Json reply(draft);
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Texts{"kind", "pluginName", "version", "library", "suggestedEmailDomains",
                         "path", "yaml", "problems", "lastShared"}));
  // last_shared comes from the shared entry whose key is this file name, and that entry's 5
  // becomes its number.
  ASSERT_TRUE(draft.last_shared);
  EXPECT_EQ(draft.last_shared->number, 5u);
}

// Details from the caller replace the file's own block entirely, and the file's block is used when
// there are no details. Suggestions fill the email domains only when there is neither a block nor
// details. In every case fields are trimmed and blank domains dropped. A blank author name becomes
// Anonymous and drops the link. A blank maintainer gets the default, and updated is set to today.
// A rule plugin keeps only the country.
TEST(ShareDraftBuild, TheBlockIsNormalised) {
  const std::string own_block =
      "library:\n  country: Spain\n  institution: Own\n  statementType: Own\n"
      "  emailDomains: ['@own.es']\n";
  struct Case {
    const char* name;
    plugin::PluginKind kind;
    std::string text;
    std::optional<plugin::LibraryInfo> details;
    Texts suggested;
    plugin::LibraryInfo expected;
  } cases[] = {
      {"no block at all: the suggestions, Anonymous, the default maintainer",
       plugin::PluginKind::kParser,
       kParser,
       std::nullopt,
       {"@a.in", "@b.in"},
       {"", "", "", {"@a.in", "@b.in"}, plugin::Author{"Anonymous", ""}, "tarvo", kToday}},
      {"the file's own block",
       plugin::PluginKind::kParser,
       kParser + own_block,
       std::nullopt,
       {"@a.in"},
       {"Spain", "Own", "Own", {"@own.es"}, plugin::Author{"Anonymous", ""}, "tarvo", kToday}},
      {"details replace the own block whole",
       plugin::PluginKind::kParser,
       kParser + own_block,
       plugin::LibraryInfo{
           "Chile", "", "", {" ", " @c.cl "}, plugin::Author{"  ", "x"}, " ", "2001-01-01"},
       {"@a.in"},
       {"Chile", "", "", {"@c.cl"}, plugin::Author{"Anonymous", ""}, "tarvo", kToday}},
      {"a rule plugin keeps only the country",
       plugin::PluginKind::kRule,
       kRule,
       plugin::LibraryInfo{"Global", "Bank", "Card", {"@a.in"}, std::nullopt, "", ""},
       {"@a.in"},
       {"Global", "", "", {}, plugin::Author{"Anonymous", ""}, "tarvo", kToday}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftInput in = input(
        c.kind == plugin::PluginKind::kParser ? "p-parser.yaml" : "food-rule.yaml", c.kind, c.text);
    in.suggested_email_domains = c.suggested;
    const ShareDraft draft = build_share_draft(in, c.details);
    // The suggestions pass through unchanged, whichever block is used.
    EXPECT_EQ(draft.library, c.expected);
    EXPECT_EQ(draft.suggested_email_domains, c.suggested);
  }
}

// Problems come in field order. A parser needs country, institution and statement type, while a
// rule plugin needs only a country. A tags section gives its own message, and a bad updated value
// never shows because it is replaced by today, while a bad link is kept and reported.
TEST(ShareDraftBuild, ProblemsInTheirOrder) {
  const std::string required = ": required for plugins in the library";
  const std::string tags =
      "This rule plugin has tags (emergency fund, goals, accounts). Those are personal and never "
      "shared: move general category rules into a rule plugin of their own.";
  plugin::LibraryInfo with_long_link;
  with_long_link.country = "India";
  with_long_link.author = plugin::Author{"Ann", "https://x.example/12345678901234567890"};
  struct Case {
    const char* name;
    const char* file_name;
    plugin::PluginKind kind;
    std::string text;
    std::optional<plugin::LibraryInfo> details;
    Texts problems;
  } cases[] = {
      {"a parser without a block",
       "p-parser.yaml",
       plugin::PluginKind::kParser,
       kParser,
       std::nullopt,
       {"library.country" + required, "library.institution" + required,
        "library.statementType" + required}},
      {"a rule plugin needs only its country",
       "food-rule.yaml",
       plugin::PluginKind::kRule,
       kRule,
       std::nullopt,
       {"library.country" + required}},
      {"a rule plugin with tags",
       "food-rule.yaml",
       plugin::PluginKind::kRule,
       kRule + "tags:\n- {account: Savings}\n",
       plugin::LibraryInfo{"Global", "", "", {}, {}, "", ""},
       {tags}},
      {"a bad date in the details is overwritten, a bad link is not",
       "food-rule.yaml",
       plugin::PluginKind::kRule,
       kRule,
       plugin::LibraryInfo{"Global", "", "", {}, plugin::Author{"Ann", "ftp://x"}, "", "yesterday"},
       {"library.author.link: must start with https:// or http://"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShareDraft draft = build_share_draft(input(c.file_name, c.kind, c.text), c.details);
    EXPECT_EQ(draft.problems, c.problems);
  }

  // Line numbers are those of the text that would be shared, the written-in block included.
  const ShareDraft draft =
      build_share_draft(input("food-rule.yaml", plugin::PluginKind::kRule, kRule), with_long_link);
  ASSERT_EQ(draft.problems.size(), 1u);
  EXPECT_TRUE(draft.problems[0].starts_with("Line 8: looks like personal data"))
      << draft.problems[0];
}

// YAML that does not load still yields a draft: the name is empty, the version falls back to 1,
// one problem reports the load failure, and the path still comes from the details.
TEST(ShareDraftBuild, AnUnreadableParserStillGivesADraft) {
  const ShareDraft draft =
      build_share_draft(input("p-parser.yaml", plugin::PluginKind::kParser, "name: [unclosed\n"),
                        complete_parser_block());
  EXPECT_EQ(draft.plugin_name, "");
  EXPECT_EQ(draft.version, 1u);
  ASSERT_EQ(draft.problems.size(), 1u);
  EXPECT_EQ(draft.path, "india/acme-bank/credit-card-parser.yaml");
}

// When the file name ends in exactly -rule.yaml (case matters), it is kept under country/rules.
// Otherwise the name comes from the plugin name, lower-cased with dashes, followed by -rule.yaml.
TEST(ShareDraftBuild, TheRulePathComesFromTheFileNameOrThePluginName) {
  plugin::LibraryInfo info;
  info.country = "Global";
  struct Case {
    const char* file_name;
    const char* path;
  } cases[] = {
      {"my-food-rule.yaml", "global/rules/my-food-rule.yaml"},
      {"my-food-Rule.yaml", "global/rules/food-rules-rule.yaml"},
      {"rules.yml", "global/rules/food-rules-rule.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(build_share_draft(input(c.file_name, plugin::PluginKind::kRule, kRule), info).path,
              c.path);
  }
}

// sender() builds a watched sender whose id is its address. plugins_ is built from dir_, which is
// declared first.
class ShareDraftLoad : public ::testing::Test {
 protected:
  config::WatchedSender sender(std::string address, std::optional<std::string> plugin) {
    config::WatchedSender s;
    s.id = address;
    s.address = std::move(address);
    s.parser_plugin = std::move(plugin);
    return s;
  }

  TempDir dir_;
  stdfs::path plugins_ = dir_ / "Plugins";
};

// Domains come from senders in any account whose parser plugin is this file, in account order and
// then sender order, lower-cased, without duplicates and without those sender_domain rejects. With
// no block and no details, they also become the draft's email domains. Loading leaves the file
// unchanged and sets updated to today's local date.
TEST_F(ShareDraftLoad, SuggestsTheDomainsOfTheSendersThatUseTheFile) {
  put_file(plugins_ / "acme-parser.yaml", kParser);
  config::ConfigFile file;
  file.settings.plugins_dir = plugins_.string();
  config::EmailAccount a, b;
  a.id = "a";
  a.senders = {sender("Bills@ACME.in", "acme-parser.yaml"), sender("x@other.in", "other.yaml"),
               sender("y@localhost", "acme-parser.yaml")};
  b.id = "b";
  b.senders = {sender("cards@acme.IN", "acme-parser.yaml"), sender("Zed.in", "acme-parser.yaml")};
  file.accounts = {a, b};
  config::SharedStore store(dir_ / "config.yaml", file);
  auto loaded = load_share_draft(store, "acme-parser.yaml", std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(loaded->draft.suggested_email_domains, (Texts{"@acme.in", "@zed.in"}));
  EXPECT_EQ(loaded->draft.library.email_domains, (Texts{"@acme.in", "@zed.in"}));
  EXPECT_EQ(loaded->draft.library.updated, text::local_time_now("%Y-%m-%d"));
  EXPECT_EQ(loaded->file, plugins_ / "acme-parser.yaml");
  EXPECT_EQ(*fs::read_file(plugins_ / "acme-parser.yaml"), kParser);
}

TEST_F(ShareDraftLoad, BadNamesAndUnreadableFilesAreErrors) {
  config::ConfigFile file;
  file.settings.plugins_dir = plugins_.string();
  config::SharedStore store(dir_ / "config.yaml", file);
  // A byte that is not valid UTF-8 makes reading fail with an I/O error.
  put_file(plugins_ / "bin-parser.yaml", "name: \xff\n");
  // A plugin far past the size of any real one was read whole and scanned, holding the window.
  put_file(plugins_ / "huge-parser.yaml", "name: x\n" + std::string(plugin::kMaxPluginBytes, '#'));
  struct Case {
    const char* file_name;
    const char* prefix;
  } cases[] = {
      {"../x-parser.yaml",
       "'../x-parser.yaml' isn't a valid plugin file name: it must end in .yaml and contain "
       "'parser' or 'rule'"},
      {"missing-parser.yaml", "I/O error: "},
      {"bin-parser.yaml", "I/O error: "},
      {"huge-parser.yaml", "huge-parser.yaml is larger than the limit of 4 MiB for a plugin"},
  };
  // The bad name is refused with the name message. A missing file and unreadable content give I/O
  // errors, and the oversized file gives the size message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    auto loaded = share_prepare(store, c.file_name, std::nullopt);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().display().starts_with(c.prefix)) << loaded.error().display();
  }
}

}  // namespace
}  // namespace odk::library
