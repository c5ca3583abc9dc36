// Parser-plugin reading and compilation on any text. The record does not depend on how its YAML is
// written: the tree written back by the YAML writer reads as the same record. Compilation gives a
// compiled plugin or at least one problem.
#include <variant>

#include "fuzz_support.h"
#include "parse/plugin_compile.h"
#include "util/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = odk::fuzz::as_text(data, size);
  auto plugin = odk::parse::parse_plugin(text);
  if (!plugin.ok()) return 0;

  auto tree = odk::yaml::parse(text);
  odk::fuzz::check(tree.ok(), "a plugin that reads is YAML");
  auto written = odk::yaml::write(*tree);
  if (written.ok()) {
    auto again = odk::parse::parse_plugin(*written);
    if (!again.ok())
      odk::fuzz::fail("the written plugin reads", *written + "\n" + again.error().detail());
    odk::fuzz::check(*again == *plugin, "the written plugin is the same record", *written);
  }

  auto compiled = odk::parse::compile_plugin(*plugin);
  if (auto* problems = std::get_if<odk::parse::Problems>(&compiled)) {
    odk::fuzz::check(!problems->empty(), "a failed compilation names a problem");
  } else {
    const auto& c = std::get<odk::parse::Compiled>(compiled);
    odk::fuzz::check(c.sign != odk::parse::Sign::kAuto, "a compiled sign is resolved");
    odk::fuzz::check(c.plugin == *plugin, "compilation keeps the record");
  }
  return 0;
}
