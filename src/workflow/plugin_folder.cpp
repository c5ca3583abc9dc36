// The plugins folder: furnishing, listing and validation.
#include "workflow/plugin_folder.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "parse/parser_plugin.h"
#include "parse/plugin_compile.h"
#include "parse/plugin_format_guide.h"
#include "plugin/plugin_files.h"
#include "rules/rule_compile.h"
#include "rules/rule_format_guide.h"
#include "rules/rule_plugin.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {

namespace {

Status furnish(const std::filesystem::path& folder, std::string_view name, std::string_view guide) {
  const std::filesystem::path file = folder / std::string(name);
  auto current = fs::read_file(file);
  if (current.ok() && *current == guide) return {};
  // A guide that is a link to a place outside the folder is the user's arrangement: it is left as
  // it is rather than written through.
  if (leads_outside(folder, file)) return {};
  return fs::write_file(file, guide);
}

// The text as the plugin readers take it: an unreadable or non-UTF-8 file reads as empty.
std::string plugin_text(const std::filesystem::path& file) {
  auto content = plugin::read_plugin_file(file);
  if (!content.ok() || !text::is_valid_utf8(*content)) return {};
  return std::move(content).value();
}

template <typename Plugin>
void describe(PluginInfo& info, const Result<Plugin>& plugin) {
  if (!plugin.ok()) {
    info.errors.push_back(plugin.error().detail());
    return;
  }
  info.name = plugin->name;
  if (!plugin->description.empty()) info.description = plugin->description;
}

}  // namespace

Json to_json(const PluginInfo& info) {
  Json out = Json::object();
  out["fileName"] = info.file_name;
  out["path"] = info.path;
  out["kind"] = to_json(info.kind);
  out["name"] = json::or_null(info.name);
  out["description"] = json::or_null(info.description);
  out["errors"] = info.errors;
  return out;
}

void to_json(Json& out, const PluginInfo& info) { out = to_json(info); }

Json to_json(const std::vector<PluginInfo>& infos) {
  Json out = Json::array();
  for (const PluginInfo& info : infos) out.push_back(to_json(info));
  return out;
}

Status ensure_dir(const std::filesystem::path& folder) {
  ODK_TRY(fs::create_dirs(folder));
  ODK_TRY(furnish(folder, parse::kPluginFormatFileName, parse::plugin_format_guide()));
  ODK_TRY(furnish(folder, rules::kRuleFormatFileName, rules::rule_format_guide()));
  return {};
}

bool leads_outside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  if (!stdfs::is_symlink(stdfs::symlink_status(file, ec))) return false;
  // Only a link can lead elsewhere. Its target is followed link by link, since a dangling one
  // would otherwise look like a file of the folder, and a write through it would create the file
  // it names. Both sides are resolved, so a folder that is itself reached through a link is no
  // reason to refuse.
  const stdfs::path root = stdfs::weakly_canonical(stdfs::absolute(folder, ec), ec);
  if (ec) return true;
  stdfs::path at = root / file.filename();
  for (int hops = 0; stdfs::is_symlink(stdfs::symlink_status(at, ec)); ++hops) {
    if (ec || hops == 40) return true;
    const stdfs::path target = stdfs::read_symlink(at, ec);
    if (ec) return true;
    at = stdfs::weakly_canonical(at.parent_path() / target, ec);
    if (ec) return true;
  }
  return !fs::inside(root, at);
}

Result<std::filesystem::path> plugin_file(const std::filesystem::path& folder,
                                          std::string_view file_name) {
  ODK_TRY(plugin::check_file_name(file_name));
  // The name has no separator and no leading dot, so the file is an entry of the folder itself.
  const std::filesystem::path file = folder / std::filesystem::path(std::string(file_name));
  if (leads_outside(folder, file))
    return AppError::invalid("'" + std::string(file_name) + "' leads outside the plugins folder");
  return file;
}

Result<std::vector<PluginInfo>> list(const std::filesystem::path& folder) {
  ODK_TRY(ensure_dir(folder));
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return AppError::io(ec);

  std::vector<PluginInfo> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string name = text::path_text(it->path().filename());
    if (!plugin::plugin_kind_of(name)) continue;
    if (auto described = info(folder, name, plugin_text(it->path())))
      out.push_back(std::move(*described));
  }
  std::stable_sort(out.begin(), out.end(), [](const PluginInfo& a, const PluginInfo& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.file_name < b.file_name;
  });
  return out;
}

std::optional<PluginInfo> info(const std::filesystem::path& folder, std::string_view file_name,
                               std::string_view text) {
  const std::optional<plugin::PluginKind> kind = plugin::plugin_kind_of(file_name);
  if (!kind) return std::nullopt;
  PluginInfo out;
  out.file_name = std::string(file_name);
  out.path = text::path_text(folder / std::filesystem::path(std::string(file_name)));
  out.kind = *kind;

  if (*kind == plugin::PluginKind::kParser) {
    auto plugin = parse::parse_plugin(text);
    describe(out, plugin);
    if (!plugin.ok()) return out;
    auto compiled = parse::compile_plugin(std::move(plugin).value());
    if (auto* problems = std::get_if<parse::Problems>(&compiled)) out.errors = std::move(*problems);
  } else {
    auto plugin = rules::parse(text);
    describe(out, plugin);
    if (!plugin.ok()) return out;
    auto compiled = rules::compile(std::string(file_name), std::move(plugin).value());
    if (auto* problems = std::get_if<rules::Problems>(&compiled)) out.errors = std::move(*problems);
  }
  return out;
}

std::vector<std::string> validate(plugin::PluginKind kind, std::string_view file_name,
                                  std::string_view text) {
  if (auto problem = plugin::size_problem(text.size())) return {std::move(*problem)};
  if (kind == plugin::PluginKind::kParser) {
    auto compiled = parse::compile_plugin_yaml(text);
    if (auto* problems = std::get_if<parse::Problems>(&compiled)) return std::move(*problems);
    return {};
  }
  auto compiled = rules::compile_yaml(std::string(file_name), text);
  if (auto* problems = std::get_if<rules::Problems>(&compiled)) return std::move(*problems);
  return {};
}

}  // namespace odk::workflow
