// Rule-plugin reading and compilation on any text. The record does not depend on how its YAML is
// written: the tree written back by the YAML writer reads as the same record (compared in the rule
// editor's JSON form). Compilation gives a rule set of the plugin's rules and tags, or a problem.
#include <variant>

#include "fuzz_support.h"
#include "rules/rule_compile.h"
#include "util/json.h"
#include "util/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = odk::fuzz::as_text(data, size);
  auto plugin = odk::rules::parse(text);
  if (!plugin.ok()) return 0;
  const odk::Json json = odk::rules::to_json(*plugin);

  auto tree = odk::yaml::parse(text);
  odk::fuzz::check(tree.ok(), "a plugin that reads is YAML");
  auto written = odk::yaml::write(*tree);
  if (written.ok()) {
    auto again = odk::rules::parse(*written);
    if (!again.ok())
      odk::fuzz::fail("the written plugin reads", *written + "\n" + again.error().detail());
    odk::fuzz::check(odk::rules::to_json(*again) == json, "the written plugin is the same record",
                     *written);
  }

  auto compiled = odk::rules::compile("fuzz.yaml", *plugin);
  if (auto* problems = std::get_if<odk::rules::Problems>(&compiled)) {
    odk::fuzz::check(!problems->empty(), "a failed compilation names a problem");
  } else {
    const auto& set = std::get<odk::rules::CompiledRules>(compiled);
    odk::fuzz::check(set.rules.size() == plugin->rules.size(), "every rule is compiled");
    odk::fuzz::check(set.tags.size() == plugin->tags.size(), "every tag is compiled");
  }
  return 0;
}
