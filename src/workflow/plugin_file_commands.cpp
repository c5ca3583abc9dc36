// Plugin files edited in place, and the statement-file listing.
#include "workflow/plugin_file_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "config/resolved_settings.h"
#include "parse/parser_plugin.h"
#include "plugin/plugin_files.h"
#include "rules/rule_plugin.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

// stat follows symbolic links, so a link whose target is gone counts as unreadable. Any kind of
// entry counts, a folder as well as a file.
bool metadata_readable(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The settings are resolved again on each call, so a changed plugins folder takes effect at once.
stdfs::path plugins_folder(config::SharedStore& store) {
  return stdfs::path(config::settings(store).plugins_dir);
}

// The plugin's own name, read from its text as the given kind.
Result<std::string> plugin_name(std::string_view text, plugin::PluginKind kind) {
  // Any kind other than rule is read as a parser plugin.
  if (kind == plugin::PluginKind::kRule) {
    auto plugin = rules::parse(text);
    if (!plugin.ok()) return AppError::invalid(plugin.error().detail());
    return std::move(plugin->name);
  }
  auto plugin = parse::parse_plugin(text);
  if (!plugin.ok()) return AppError::invalid(plugin.error().detail());
  return std::move(plugin->name);
}

// The lines are joined with newlines and no trailing one: {"a", "b"} gives "a\nb", and an empty
// list gives "".
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Renames without ever replacing a file already at `to`; EEXIST tells the caller to pick another
// name. File systems without the no-replace rename get a look first.
int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists. Other errors are
  // returned as they stand, except EINVAL and ENOSYS, which mean the file system or kernel lacks
  // the flag.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  // The fallback first looks for an entry at `to` and then renames, in two separate steps. lstat
  // is used so that a dangling link at `to` still counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// `below` is the folder's path under the listing's root, so that no prefix has to be cut later.
void walk(const stdfs::path& folder, const stdfs::path& below, int level,
          std::vector<StatementFileInfo>& found) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  // An error while iterating ends this folder's listing, and the entries found before it are kept.
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // The limit is checked before each entry, so `found` never grows past kStatementFileLimit.
    // Later folders are then cut short too.
    if (found.size() >= kStatementFileLimit) return;
    const stdfs::path name = it->path().filename();
    const std::string name_text = text::path_text(name);
    // Hidden entries are skipped, and hidden folders are never entered.
    if (name_text.starts_with('.')) continue;
    const stdfs::path path = folder / name;
    const stdfs::path relative = below / name;
    std::error_code type_ec;
    // When the type can't be read, is_directory gives false and the entry is judged as a file. The
    // root is level 0, so folders are entered only while their level is below kStatementFileDepth.
    if (it->is_directory(type_ec)) {
      if (level < kStatementFileDepth) walk(path, relative, level + 1, found);
      continue;
    }
    const std::optional<parse::FileType> type = parse::file_type_of(name);
    if (!type) continue;
    std::error_code size_ec;
    // Entries that are not regular files, and files whose size can't be read, are listed with size
    // 0.
    const uintmax_t size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    found.push_back(StatementFileInfo{text::path_text(path), text::path_text(relative), *type,
                                      size_ec ? 0 : static_cast<uint64_t>(size)});
  }
}

}  // namespace

Result<std::vector<workflow::PluginInfo>> list_plugins(config::SharedStore& store) {
  return workflow::list(plugins_folder(store));
}

Result<std::string> read_plugin(config::SharedStore& store, const std::string& file_name) {
  // plugin_file returns the file's full path under the plugins folder, or its error.
  ODK_ASSIGN_OR_RETURN(stdfs::path file, workflow::plugin_file(plugins_folder(store), file_name));
  ODK_ASSIGN_OR_RETURN(std::string text, plugin::read_plugin_file(file));
  // The text is returned only when it is valid UTF-8.
  if (!text::is_valid_utf8(text)) return AppError::io_message("stream did not contain valid UTF-8");
  return text;
}

Result<workflow::PluginInfo> save_plugin(config::SharedStore& store,
                                         const std::optional<std::string>& file_name,
                                         const std::string& content,
                                         const std::optional<plugin::PluginKind>& kind) {
  const stdfs::path folder = plugins_folder(store);
  ODK_TRY(workflow::ensure_dir(folder));
  std::string text = content;
  // Text that is empty or lacks a final newline gets one, so empty content is saved as "\n".
  // Validation and the write both see this text.
  if (text.empty() || text.back() != '\n') text += '\n';

  std::string name;
  // With a file name given, that file is written, replacing whatever is there. Without one, the
  // name is built from the plugin's own name and its kind, and an existing file of that name is
  // refused.
  if (file_name) {
    name = *file_name;
  } else {
    const plugin::PluginKind new_kind = kind.value_or(plugin::PluginKind::kParser);
    ODK_ASSIGN_OR_RETURN(std::string plugin, plugin_name(text, new_kind));
    name = plugin::file_name_for(plugin, new_kind);
    if (metadata_readable(folder / name))
      return AppError::invalid(name + " already exists. Select it in the list to update it.");
  }

  ODK_ASSIGN_OR_RETURN(stdfs::path file, workflow::plugin_file(folder, name));
  // The kind used for validation comes from the file name, not from the `kind` argument.
  const std::optional<plugin::PluginKind> named_kind = plugin::plugin_kind_of(name);
  if (!named_kind) return AppError::invalid("not a plugin file");
  const std::vector<std::string> problems = workflow::validate(*named_kind, name, text);
  if (!problems.empty()) return AppError::invalid(joined_lines(problems));
  // The file is written atomically, and its info is read back from the text just written.
  ODK_TRY(fs::write_atomic(file, text));
  std::optional<workflow::PluginInfo> info = workflow::info(folder, name, text);
  if (!info) return AppError::invalid("not a plugin file");
  return std::move(*info);
}

Result<std::string> delete_plugin(config::SharedStore& store, const std::string& file_name) {
  const stdfs::path folder = plugins_folder(store);
  ODK_ASSIGN_OR_RETURN(stdfs::path file, workflow::plugin_file(folder, file_name));
  // A file that is not there is reported as an empty path, not as an error.
  if (!metadata_readable(file)) return std::string();
  const stdfs::path deleted = folder / kDeletedFolder;
  ODK_TRY(fs::create_dirs(deleted));
  // The file moves into the deleted folder as "<local time> <name>". When that name is taken, "
  // (2)", " (3)" and so on are tried until a rename succeeds or fails with an error other than
  // EEXIST.
  const std::string stem = text::local_time_now("%Y-%m-%d %H-%M-%S") + " " + file_name;
  for (int n = 1;; ++n) {
    const stdfs::path target = deleted / (n == 1 ? stem : stem + " (" + std::to_string(n) + ")");
    const int error = rename_no_replace(file, target);
    if (error == 0) return text::path_text(target);
    if (error != EEXIST) return AppError::io_errno(error);
  }
}

std::vector<std::string> validate_plugin(const std::string& content,
                                         const std::optional<plugin::PluginKind>& kind,
                                         const std::optional<std::string>& file_name) {
  // Rule plugins are validated under their file name, or "new-rule.yaml" when none is given.
  // Parser plugins always get an empty name, and `file_name` is ignored for them.
  if (kind == plugin::PluginKind::kRule)
    return workflow::validate(plugin::PluginKind::kRule, file_name.value_or("new-rule.yaml"),
                              content);
  return workflow::validate(plugin::PluginKind::kParser, "", content);
}

Result<Json> parse_rule_plugin(const std::string& content) {
  // The size limit is checked before parsing, so oversized text is rejected without being read as
  // YAML.
  if (auto problem = plugin::size_problem(content.size())) return AppError::invalid(*problem);
  auto plugin = rules::parse(content);
  if (!plugin.ok()) return AppError::invalid(plugin.error().detail());
  return rules::to_json(*plugin);
}

void to_json(Json& out, const StatementFileInfo& info) {
  out = Json::object();
  out["path"] = info.path;
  out["relative"] = info.relative;
  out["fileType"] = parse::file_type_json(info.file_type);
  out["size"] = info.size;
}

Result<std::vector<StatementFileInfo>> statement_files(const std::string& path) {
  const std::string trimmed(text::trim(path));
  const stdfs::path given(trimmed);
  struct stat st {};
  // stat follows links, so a link to a folder is listed as that folder.
  if (::stat(given.c_str(), &st) != 0) return AppError::invalid(trimmed + " doesn't exist");

  if (!S_ISDIR(st.st_mode)) {
    // A single file is judged by its own entry; no folder is listed for it.
    const stdfs::path name = given.filename();
    const std::optional<parse::FileType> type = parse::file_type_of(name);
    // A single file whose type is not known, or whose name starts with a dot, gives an empty list
    // rather than an error.
    if (!type || text::path_text(name).starts_with('.')) return std::vector<StatementFileInfo>();
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return std::vector<StatementFileInfo>{StatementFileInfo{
        text::path_text(given.parent_path() / name), text::path_text(name), *type, size}};
  }
  std::vector<StatementFileInfo> found;
  walk(given, stdfs::path(), 0, found);
  // Paths compare element by element. The cut at kStatementFileLimit happens during the walk, so
  // which files are listed depends on the directory order, not on this sort.
  std::stable_sort(found.begin(), found.end(),
                   [](const StatementFileInfo& a, const StatementFileInfo& b) {
                     return a.relative < b.relative;
                   });
  return found;
}

}  // namespace odk::workflow
