// Application folder and layout move. The new config.yaml is written last, so an interrupted move
// is simply tried again at the next start, comparing what was already copied.
#include "config/appdata.h"

#include <algorithm>
#include <system_error>

#include "config/config_store.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/yaml.h"

namespace odk::config {

namespace stdfs = std::filesystem;

namespace {

// Any failure gives none: a missing or unreadable file, YAML that does not parse, or an
// `appFolder` that is missing or not text. app_folder then falls back to the default folder. Keys
// other than `appFolder` are skipped. The text is returned untrimmed; the caller trims it.
std::optional<std::string> location_app_folder(const stdfs::path& config_dir) {
  auto text = fs::read_file(config_dir / "location.yaml");
  if (!text.ok()) return std::nullopt;
  auto root = yaml::parse(*text);
  if (!root.ok()) return std::nullopt;
  constexpr std::string_view kKeys[] = {"appFolder"};
  yaml::Record r(*root, "struct Location", kKeys, yaml::UnknownKeys::kSkip);
  std::string folder = r.required("appFolder", yaml::read_text);
  // The value from required() is returned only after finish() succeeds, so a missing or mistyped
  // `appFolder` never reaches the caller as an empty folder.
  if (!r.finish().ok()) return std::nullopt;
  return folder;
}

// Components of a path text: a leading "/" is one component; empty and "." components after the
// first are dropped.
std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Worked examples: "/a//./b/" gives ["/", "a", "b"]; "./a" gives [".", "a"], because a "." is
  // kept while `out` is still empty; "a/." gives ["a"].
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  // The `<=` lets the text after the last separator be read as a part. For an empty string the
  // loop runs once with an empty part, so the result is empty; "/" gives just ["/"].
  while (i <= s.size()) {
    size_t end = s.find('/', i);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view part = s.substr(i, end - i);
    if (!part.empty() && !(part == "." && !out.empty())) out.emplace_back(part);
    i = end + 1;
  }
  return out;
}

bool component_less(const stdfs::path& a, const stdfs::path& b) {
  // The component vectors are compared lexicographically, each string by its bytes. "a/b" gives
  // ["a", "b"] and "a-b" gives ["a-b"]; "a" is a prefix of "a-b", so it sorts first. Comparing the
  // whole strings would do the opposite, since '-' is 0x2D and '/' is 0x2F.
  return components(a.native()) < components(b.native());
}

bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  // An error, such as a path that does not exist, reads as "not a directory".
  return stdfs::is_directory(p, ec);
}

// Depth-first. It appends each regular file's path relative to `root`; `rel` starts empty. It
// stops at the first error, and entries already appended stay in `out`.
Status walk(const stdfs::path& root, const stdfs::path& rel, std::vector<stdfs::path>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(root / rel, ec);
  if (ec) return AppError::io(ec);
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    // The entry's type as the folder listing gave it, looked up only where the file system gives
    // none: a listing of many statements costs no look-up per file. Links are not followed.
    const bool link = it->is_symlink(ec);
    if (ec) return AppError::io(ec);
    if (link) continue;
    const stdfs::path child = rel / it->path().filename();
    // A failed type look-up sets `ec`. That skips the regular-file test and is returned just
    // below. Entries that are neither directories nor regular files are dropped.
    if (it->is_directory(ec))
      ODK_TRY(walk(root, child, out));
    else if (!ec && it->is_regular_file(ec))
      out.push_back(child);
    if (ec) return AppError::io(ec);
  }
  // Errors from advancing the iterator are set in `ec` by increment() and reported here.
  if (ec) return AppError::io(ec);
  return {};
}

}  // namespace

stdfs::path app_folder(const stdfs::path& config_dir, const stdfs::path& base_folder) {
  if (auto text = location_app_folder(config_dir)) {
    // A blank or all-whitespace `appFolder` counts as unset.
    const std::string_view trimmed = text::trim(*text);
    if (!trimmed.empty()) return stdfs::path(std::string(trimmed));
  }
  return base_folder / std::string(kAppFolderName);
}

bool same_path(std::string_view text, const stdfs::path& path) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return false;
  return components(trimmed) == components(path.native());
}

Result<std::vector<stdfs::path>> list_files(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  // A missing source is not an error: copy_checked then copies nothing and returns 0.
  if (!is_dir(folder)) return out;
  ODK_TRY(walk(folder, stdfs::path(), out));
  std::sort(out.begin(), out.end(), component_less);
  return out;
}

Result<size_t> copy_checked(const stdfs::path& source, const stdfs::path& target) {
  ODK_ASSIGN_OR_RETURN(std::vector<stdfs::path> files, list_files(source));
  for (const stdfs::path& rel : files) {
    const stdfs::path to = target / rel;
    ODK_TRY(fs::create_dirs(to.parent_path()));
    // An existing target is never overwritten, so a second run after an interrupted move continues
    // where it stopped. A truncated earlier copy is caught by the size pass below.
    ODK_ASSIGN_OR_RETURN(bool present, fs::exists(to));
    if (present) continue;
    std::error_code ec;
    stdfs::copy_file(source / rel, to, stdfs::copy_options::none, ec);
    if (ec) return AppError::io(ec);
  }
  // The size pass runs only after every copy, over all listed files, the skipped ones included.
  // For example, a 100-byte source whose target has 40 bytes fails with "(40 of 100 bytes)".
  for (const stdfs::path& rel : files) {
    std::error_code ec;
    const uintmax_t source_size = stdfs::file_size(source / rel, ec);
    if (ec) return AppError::io(ec);
    const uintmax_t target_size = stdfs::file_size(target / rel, ec);
    if (ec) return AppError::io(ec);
    if (source_size != target_size)
      return AppError::invalid("copy of " + text::path_text(source / rel) + " is incomplete (" +
                               std::to_string(target_size) + " of " + std::to_string(source_size) +
                               " bytes); nothing was switched over");
  }
  return files.size();
}

Result<std::optional<MovedCounts>> move_in(const stdfs::path& app_folder,
                                           const stdfs::path& legacy_config,
                                           const stdfs::path& base_folder) {
  std::error_code ec;
  // Both checks ignore `ec`. An error reads as absent, which returns none.
  if (stdfs::exists(app_folder / "config.yaml", ec)) return std::optional<MovedCounts>();
  if (!stdfs::exists(legacy_config, ec)) return std::optional<MovedCounts>();
  ODK_ASSIGN_OR_RETURN(ConfigStore store, ConfigStore::load(legacy_config));
  Settings& settings = store.file().settings;

  const stdfs::path old_plugins = base_folder / "ODK Plugins";
  const stdfs::path old_statements = base_folder / "ODK Statements";
  const stdfs::path new_plugins = app_folder / "Plugins";
  const stdfs::path new_statements = app_folder / "Statements";
  MovedCounts counts;

  // Plugins are copied only when the setting is blank or names the old default. A custom folder is
  // neither copied nor cleared.
  if (text::is_blank(settings.plugins_dir) || same_path(settings.plugins_dir, old_plugins)) {
    if (is_dir(old_plugins)) {
      ODK_ASSIGN_OR_RETURN(counts.plugin_files, copy_checked(old_plugins, new_plugins));
    }
    settings.plugins_dir.clear();
  }

  const bool default_database =
      text::is_blank(settings.database_path) ||
      same_path(settings.database_path, old_statements / "transactions.sqlite");
  // An account saving into the old Statements folder is enough to copy that folder, even when the
  // database lives elsewhere.
  const bool saves_there =
      std::any_of(store.file().accounts.begin(), store.file().accounts.end(),
                  [&](const EmailAccount& a) { return same_path(a.save_path, old_statements); });
  if (default_database || saves_there) {
    if (is_dir(old_statements)) {
      ODK_ASSIGN_OR_RETURN(counts.statement_files, copy_checked(old_statements, new_statements));
    }
    // Only a default database path is cleared. Account save paths are rewritten below whatever
    // this test gave.
    if (default_database) settings.database_path.clear();
  }

  const std::string new_save_path = text::path_text(new_statements);
  for (EmailAccount& a : store.file().accounts)
    if (same_path(a.save_path, old_statements)) a.save_path = new_save_path;

  // Written last. Every earlier failure returns before this, so no new config.yaml exists until
  // all copies have passed their size check.
  ODK_TRY(store.save_as(app_folder / "config.yaml"));
  return std::optional<MovedCounts>(counts);
}

}  // namespace odk::config
