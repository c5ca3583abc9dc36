// Plugin file names.
#include "library/plugin_files.h"

#include <string>

#include "util/text.h"

namespace odk::library {

std::optional<PluginKind> plugin_kind_of(std::string_view file_name) {
  // The name is lower-cased first, so "Bank_Parser.YML" counts as a parser plugin.
  const std::string lower = text::to_lower(file_name);
  const std::string_view name = lower;
  if (!name.ends_with(".yaml") && !name.ends_with(".yml")) return std::nullopt;
  // "parser" is tested before "rule", so "rule_parser.yaml" is a parser plugin.
  if (name.find("parser") != std::string_view::npos) return PluginKind::kParser;
  if (name.find("rule") != std::string_view::npos) return PluginKind::kRule;
  return std::nullopt;
}

Status check_file_name(std::string_view file_name) {
  // The empty test comes first, so front() is never read on an empty name. Any one refusal gives
  // the same single message.
  const bool refused = file_name.empty() ||
                       file_name.find_first_of("/\\") != std::string_view::npos ||
                       file_name.front() == '.' || !plugin_kind_of(file_name);
  if (refused)
    return AppError::invalid("'" + std::string(file_name) +
                             "' isn't a valid plugin file name: it must end in .yaml and contain "
                             "'parser' or 'rule'");
  return {};
}

}  // namespace odk::library
