/*
 * Checks how plugin file names map to a kind: plugin_kind_of gives a parser or rule kind, or
 * nullopt. check_file_name refuses any name that could leave the plugins folder or that has no
 * kind, and it uses one message for every such refusal.
 */
#include "library/plugin_files.h"

#include <gtest/gtest.h>

namespace odk::library {
namespace {

// Matching ignores case and accepts .yml or .yaml only as the final extension. A name containing
// both words is a parser. A bare extension with nothing before it has no kind.
TEST(PluginFiles, TheNameTellsTheKind) {
  struct Case {
    const char* name;
    std::optional<PluginKind> kind;
  } cases[] = {
      {"Bank-PARSER.YML", PluginKind::kParser},
      {"my-rules.yaml", PluginKind::kRule},
      {"parser-rules.yaml", PluginKind::kParser},
      {"bank-parser.yml", PluginKind::kParser},
      {"parser.txt", std::nullopt},
      {"notes.yaml", std::nullopt},
      {".yml", std::nullopt},
      {"bank-parser.yaml.bak", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_kind_of(c.name), c.kind);
  }
}

// Slashes of either style, a leading dot and parent references are refused with the same message
// as a name with no kind, so the caller cannot tell which rule failed.
TEST(PluginFiles, CheckFileNameRefusesNamesThatLeaveThePluginsFolderOrHaveNoKind) {
  for (const char* name : {"", "a/b-parser.yaml", "a\\b-parser.yaml", ".hidden-parser.yaml", "..",
                           "statement.yaml", "bank-parser.txt", "../x-parser.yaml"}) {
    SCOPED_TRACE(name);
    auto checked = check_file_name(name);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().display(),
              "'" + std::string(name) +
                  "' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or "
                  "'rule'");
  }
  for (const char* name : {"bank-parser.yml", "Common-Rules.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(check_file_name(name).ok());
  }
}

}  // namespace
}  // namespace odk::library
