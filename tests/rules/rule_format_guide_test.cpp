/*
 * Checks the text returned by rule_format_guide: its title, its section headings, LF-only line
 * ends and the button names it quotes. It also checks that each fenced yaml sample in the guide
 * compiles with compile_yaml without problems.
 */
#include "rules/rule_format_guide.h"

#include <gtest/gtest.h>

#include "rules/rule_compile.h"

namespace odk::rules {
namespace {

// The YAML blocks of the guide, in order.
std::vector<std::string> yaml_blocks(std::string_view guide) {
  std::vector<std::string> blocks;
  size_t pos = 0;
  while ((pos = guide.find("```yaml\n", pos)) != std::string_view::npos) {
    // Eight is the length of the opening fence with its line feed, so pos now points at the
    // sample's first line.
    pos += 8;
    // If a fence is never closed, end is npos and substr takes the rest of the guide. pos then
    // becomes npos, and the next find ends the loop.
    const size_t end = guide.find("```\n", pos);
    blocks.emplace_back(guide.substr(pos, end - pos));
    pos = end;
  }
  return blocks;
}

TEST(RuleFormatGuide, HasItsTitleSectionsAndLineEnds) {
  const std::string_view guide = rule_format_guide();
  EXPECT_TRUE(guide.starts_with("# ODK rule plugin format (version 1)\n"));
  EXPECT_TRUE(guide.ends_with("\n"));
  EXPECT_EQ(guide.find('\r'), std::string_view::npos);
  for (const char* heading :
       {"\n## How the app applies rules\n", "\n## Keys\n",
        "\n### `match` keys (all optional; every key given must match)\n",
        "\n### Counting a row in another month (`month`)\n", "\n### Balance rows and net worth\n",
        "\n### Tags (emergency fund, goals and accounts)\n", "\n### Regex rules\n",
        "\n### Library metadata (only for rule plugins shared in the community library)\n",
        "\n## Tips for writing rules\n", "\n## Manual items (not classified by rules)\n"}) {
    EXPECT_NE(guide.find(heading), std::string_view::npos) << heading;
  }
}

// The guide names the Rules page's buttons as they read.
TEST(RuleFormatGuide, NamesTheButtonsThatApplyRules) {
  const std::string_view guide = rule_format_guide();
  // A quoted "Apply rules" must not appear anywhere, while the sentence naming both buttons must
  // be present.
  EXPECT_EQ(guide.find("\"Apply rules\""), std::string_view::npos);
  EXPECT_NE(guide.find("whenever \"Save & apply\" or \"Re-apply to all history\" is used"),
            std::string_view::npos);
}

TEST(RuleFormatGuide, SamplesCompile) {
  const auto blocks = yaml_blocks(rule_format_guide());
  // The guide must hold exactly two samples, so this count changes whenever one is added or
  // removed.
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& block : blocks) {
    auto result = compile_yaml("guide-rule.yaml", block);
    if (auto* problems = std::get_if<Problems>(&result)) {
      for (const auto& p : *problems) ADD_FAILURE() << p;
    }
  }
}

}  // namespace
}  // namespace odk::rules
