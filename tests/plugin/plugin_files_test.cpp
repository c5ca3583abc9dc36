/*
 * Tests how plugin file names relate to a plugin kind. plugin_kind_of reads the kind from a name,
 * and check_file_name refuses names that could leave the plugins folder or have no kind.
 * file_name_for builds a name from a display name, and each generated name must pass
 * check_file_name and read back as the requested kind. The kind also round-trips through JSON as a
 * lower-case string.
 */
#include "plugin/plugin_files.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::plugin {
namespace {

// Case is ignored, and only a final .yml or .yaml extension counts. When a name holds both words,
// parser wins, and a name that is only an extension has no kind.
TEST(PluginFiles, TheNameTellsTheKind) {
  struct Case {
    const char* name;
    std::optional<plugin::PluginKind> kind;
  } cases[] = {
      {"Bank-PARSER.YML", plugin::PluginKind::kParser},
      {"my-rules.yaml", plugin::PluginKind::kRule},
      {"parser-rules.yaml", plugin::PluginKind::kParser},
      {"bank-parser.yml", plugin::PluginKind::kParser},
      {"parser.txt", std::nullopt},
      {"notes.yaml", std::nullopt},
      {".yml", std::nullopt},
      {"bank-parser.yaml.bak", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin::plugin_kind_of(c.name), c.kind);
  }
}

// Either slash, a leading dot, the parent folder name and names without a kind all give one
// message, which quotes the name as given.
TEST(PluginFiles, CheckFileNameRefusesNamesThatLeaveThePluginsFolderOrHaveNoKind) {
  for (const char* name : {"", "a/b-parser.yaml", "a\\b-parser.yaml", ".hidden-parser.yaml", "..",
                           "statement.yaml", "bank-parser.txt", "../x-parser.yaml"}) {
    SCOPED_TRACE(name);
    auto checked = plugin::check_file_name(name);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().display(),
              "'" + std::string(name) +
                  "' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or "
                  "'rule'");
  }
  // The system would read the name only up to the NUL, a different file from the one checked.
  constexpr char kCut[] = "PLUGIN_FORMAT.md\0-parser.yaml";
  // sizeof counts the array's terminating NUL, so subtracting one keeps the embedded NUL and the
  // text after it but drops the final NUL.
  EXPECT_FALSE(plugin::check_file_name(std::string_view(kCut, sizeof kCut - 1)).ok());
  for (const char* name : {"bank-parser.yml", "Common-Rules.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(plugin::check_file_name(name).ok());
  }
}

// In these cases the display name is slugged, and an empty slug becomes the word plugin. A -parser
// or -rule suffix is added only when the slug lacks that kind's word. For a rule, each parser
// inside the slug becomes parsing, so the name cannot read as a parser.
TEST(PluginFiles, FileNameForADisplayName) {
  struct Case {
    const char* name;
    plugin::PluginKind kind;
    const char* file_name;
  } cases[] = {
      {"Acme Bank Credit Card", plugin::PluginKind::kParser, "acme-bank-credit-card-parser.yaml"},
      {"Common rules", plugin::PluginKind::kRule, "common-rules.yaml"},
      {"Caf\u00e9 Cr\u00e8me", plugin::PluginKind::kRule, "caf-cr-me-rule.yaml"},
      {"", plugin::PluginKind::kParser, "plugin-parser.yaml"},
      {"!!!", plugin::PluginKind::kRule, "plugin-rule.yaml"},
      {"Rules for food", plugin::PluginKind::kRule, "rules-for-food.yaml"},
      {"Acme parser", plugin::PluginKind::kParser, "acme-parser.yaml"},
      // "acme-parser-rule.yaml" would read as a parser plugin.
      {"Acme parser", plugin::PluginKind::kRule, "acme-parsing-rule.yaml"},
      {"Rules of the parsers", plugin::PluginKind::kRule, "rules-of-the-parsings.yaml"},
      {"Rule parser", plugin::PluginKind::kParser, "rule-parser.yaml"},
      {"  --HDFC  Bank__2024-- ", plugin::PluginKind::kParser, "hdfc-bank-2024-parser.yaml"},
      {"../../etc/passwd", plugin::PluginKind::kParser, "etc-passwd-parser.yaml"},
      // Lower-casing comes first, so a capital non-ASCII letter is cut like a small one.
      {"\u00c9COLE", plugin::PluginKind::kRule, "cole-rule.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_name = plugin::file_name_for(c.name, c.kind);
    EXPECT_EQ(file_name, c.file_name);
    // These two checks tie file_name_for to the other functions: a generated name must be accepted
    // and must keep its kind.
    EXPECT_TRUE(plugin::check_file_name(file_name).ok());
    EXPECT_EQ(plugin::plugin_kind_of(file_name), c.kind);
  }
}

// Only the exact lower-case strings read back. Any other string gives an unknown-variant error,
// and a non-string value gives an invalid-type error naming the enum.
TEST(PluginFiles, KindInJson) {
  EXPECT_EQ(to_json(plugin::PluginKind::kParser), Json("parser"));
  EXPECT_EQ(to_json(plugin::PluginKind::kRule), Json("rule"));
  EXPECT_EQ(plugin::plugin_kind_from_json(Json("rule")).value(), plugin::PluginKind::kRule);
  EXPECT_EQ(plugin::plugin_kind_from_json(Json("parser")).value(), plugin::PluginKind::kParser);
  struct Case {
    Json value;
    const char* message;
  } refused[] = {
      {Json("Parser"), "unknown variant `Parser`, expected `parser` or `rule`"},
      {Json(""), "unknown variant ``, expected `parser` or `rule`"},
      {Json(1), "invalid type: integer `1`, expected enum PluginKind"},
      {Json(nullptr), "invalid type: null, expected enum PluginKind"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value.dump());
    auto read = plugin::plugin_kind_from_json(c.value);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), AppError::invalid(c.message));
  }
}

}  // namespace
}  // namespace odk::plugin
