/*
 * Tests parse_config and render_config, which read and write the YAML text of ConfigFile, and the
 * JSON form of Settings. Reading accepts missing and unknown keys but rejects duplicates, wrong
 * types and multiple documents. Rendering writes every known key in a fixed order and drops
 * unknown ones. A round trip through render and parse must give an equal ConfigFile.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::config {
namespace {

// Collapses a result to "<ok>" or its error text, so one string column in the table covers both
// outcomes.
std::string outcome(const Result<ConfigFile>& r) { return r.ok() ? "<ok>" : r.error().display(); }

TEST(ConfigFile, ReadsWhatItCan) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
    Settings settings;
  };
  // Missing keys take their defaults, and a null or empty document reads as defaults. Unknown keys
  // are skipped at the top level and inside settings, and a null value for a setting means its
  // default. Errors name the line and column.
  const Case cases[] = {
      {"only odkFolder", "settings:\n  odkFolder: /data\n", "<ok>", {.odk_folder = "/data"}},
      {"no accounts key",
       "settings: {autoFetchOnStartup: yes}\n",
       "<ok>",
       {.auto_fetch_on_startup = true}},
      {"neither key", "{}", "<ok>", {}},
      {"null document", "~\n", "<ok>", {}},
      {"zero bytes", "", "<ok>", {}},
      {"unlisted keys",
       "theme: dark\nsettings:\n  theme: dark\n  pluginsDir: /p\n",
       "<ok>",
       {.plugins_dir = "/p"}},
      {"a null setting is its default",
       "settings:\n  odkFolder:\n  autoExportAfterSync: ~\n",
       "<ok>",
       {}},
      {"pluginsDir twice",
       "settings:\n  pluginsDir: a\n  pluginsDir: b\n",
       "could not read YAML: duplicate key `pluginsDir` at line 3 column 3",
       {}},
      {"a sequence for pluginsDir",
       "settings:\n  pluginsDir: [a]\n",
       "could not read YAML: invalid type: sequence, expected a string at line 2 column 15",
       {}},
      {"not a mapping",
       "- a\n",
       "could not read YAML: invalid type: sequence, expected struct ConfigFile at line 1 column 1",
       {}},
      {"two documents",
       "settings: {}\n---\nsettings: {}\n",
       "could not read YAML: more than one YAML document at line 2 column 1",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_config(c.text);
    EXPECT_EQ(outcome(r), c.error);
    if (r.ok()) {
      EXPECT_EQ(r->settings, c.settings);
      // None of the texts lists accounts, so every read that succeeds must have an empty account
      // list.
      EXPECT_TRUE(r->accounts.empty());
    }
  }
}

TEST(ConfigFile, RewriteHasEveryKeyAndDropsUnlistedOnes) {
  auto read = parse_config("settings:\n  odkFolder: /data\n  theme: dark\n");
  ASSERT_TRUE(read.ok());
  auto text = render_config(*read);
  ASSERT_TRUE(text.ok());
  // Accounts come first, then the five settings in a fixed order. Empty strings are quoted, and
  // the unlisted theme key from the input is gone.
  EXPECT_EQ(*text,
            "accounts: []\n"
            "settings:\n"
            "  pluginsDir: \"\"\n"
            "  databasePath: \"\"\n"
            "  autoFetchOnStartup: false\n"
            "  odkFolder: /data\n"
            "  autoExportAfterSync: false\n");
}

TEST(ConfigFile, RoundTripsThroughText) {
  ConfigFile f;
  // Strings that look like YAML booleans, nulls and hex numbers, plus a path with a colon. The
  // rendered text must quote them so they read back as the same strings.
  f.settings = {"true", "~", true, "", false};
  EmailAccount a{.id = "0x10", .label = "nUlL", .imap_port = 993, .save_path = "C:\\x: y"};
  a.senders.push_back({"s", "@x", "", "", true, "p.yaml"});
  f.accounts = {a, EmailAccount{.id = "b"}};
  auto text = render_config(f);
  ASSERT_TRUE(text.ok());
  auto back = parse_config(*text);
  ASSERT_TRUE(back.ok()) << *text << back.error().detail();
  EXPECT_EQ(*back, f);
}

TEST(ConfigFile, SettingsJson) {
  EXPECT_EQ(
      json::dump(settings_to_json(Settings{})),
      R"({"pluginsDir":"","databasePath":"","autoFetchOnStartup":false,"odkFolder":"","autoExportAfterSync":false})");
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  };
  // Unlike the YAML reader, the JSON reader treats null as a type error for a string setting,
  // while it still ignores unknown keys and accepts an empty object.
  const Case cases[] = {
      {"empty object", "{}", "<ok>"},
      {"unknown keys ignored", R"({"theme":"dark","odkFolder":"/d"})", "<ok>"},
      {"flag as text", R"({"autoFetchOnStartup":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"null folder", R"({"odkFolder":null})", "invalid type: null, expected a string"},
      {"not an object", "[]", "invalid type: sequence, expected struct Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = settings_from_json(*json::parse(c.json));
    EXPECT_EQ(r.ok() ? "<ok>" : r.error().display(), c.error);
  }
  EXPECT_EQ(settings_from_json(*json::parse(R"({"odkFolder":"/d"})"))->odk_folder, "/d");
}

}  // namespace
}  // namespace odk::config
