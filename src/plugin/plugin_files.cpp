// Plugin file names.
#include "plugin/plugin_files.h"

#include <string>

#include "util/fs.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::plugin {

// Indexes the word table by the enum's value, so the order of PluginKind's members must match
// kPluginKindWords.
std::string_view kind_word(PluginKind kind) { return kPluginKindWords[static_cast<size_t>(kind)]; }

Json to_json(PluginKind kind) { return Json(std::string(kind_word(kind))); }

Result<PluginKind> plugin_kind_from_json(const Json& value) {
  // read_variant gives the index of the matching word; the cast below depends on the same order.
  ODK_ASSIGN_OR_RETURN(size_t index,
                       json::read_variant(value, kPluginKindWords, "enum PluginKind"));
  return static_cast<PluginKind>(index);
}

std::optional<PluginKind> plugin_kind_of(std::string_view file_name) {
  // Lower-casing first lets "Bank-PARSER.YML" count as a parser plugin.
  const std::string lower = text::to_lower(file_name);
  const std::string_view name = lower;
  if (!name.ends_with(".yaml") && !name.ends_with(".yml")) return std::nullopt;
  // "parser" is tested before "rule", so "parser-rule.yaml" is a parser plugin.
  if (name.find("parser") != std::string_view::npos) return PluginKind::kParser;
  if (name.find("rule") != std::string_view::npos) return PluginKind::kRule;
  return std::nullopt;
}

Status check_file_name(std::string_view file_name) {
  const bool refused =
      file_name.empty() ||
      file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      file_name.front() == '.' || !plugin_kind_of(file_name);
  if (refused)
    return AppError::invalid("'" + std::string(file_name) +
                             "' isn't a valid plugin file name: it must end in .yaml and contain "
                             "'parser' or 'rule'");
  return {};
}

std::string file_name_for(std::string_view name, PluginKind kind) {
  const std::string lower = text::to_lower(name);
  std::string slug;
  bool cut = false;
  // "Café Rules" as a rule plugin gives "caf-rules.yaml": each byte of "é" and the space is a cut,
  // and "rule" is already in the name.
  for (char c : lower) {
    // Every byte of a non-ASCII character is a cut too, so such letters never reach the name.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      cut = true;
      continue;
    }
    // A '-' is added only before a kept character, so the slug never starts or ends with one.
    if (cut && !slug.empty()) slug += '-';
    cut = false;
    slug += c;
  }
  if (slug.empty()) slug = "plugin";
  // A rule plugin's name must not contain "parser": the file would then read as a parser plugin.
  if (kind == PluginKind::kRule)
    for (size_t at; (at = slug.find("parser")) != std::string::npos;)
      slug.replace(at, 6, "parsing");
  const std::string_view word = kind_word(kind);
  // The word may appear anywhere: "rulebook" already contains "rule", so "-rule" is not appended.
  if (slug.find(word) == std::string::npos) {
    slug += '-';
    slug += word;
  }
  return slug + ".yaml";
}

std::optional<std::string> size_problem(size_t bytes) {
  if (bytes <= kMaxPluginBytes) return std::nullopt;
  return "The plugin is larger than the limit of " + text::byte_amount(kMaxPluginBytes);
}

Result<std::string> read_plugin_file(const std::filesystem::path& path) {
  const auto too_large = [&] {
    return AppError::invalid(text::path_text(path.filename()) + " is larger than the limit of " +
                             text::byte_amount(kMaxPluginBytes) + " for a plugin");
  };
  auto text = fs::read_file_within(path, kMaxPluginBytes);
  if (!text.ok()) return std::move(text).error();
  // An empty optional from read_file_within is taken to mean the file is over the limit.
  if (!text->has_value()) return too_large();
  return std::move(**text);
}

}  // namespace odk::plugin
