// Inspecting and importing backup archives.
#include "backup/backup_import.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup/passwords.h"
#include "plugin/plugin_files.h"
#include "store/backups.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::backup {
namespace stdfs = std::filesystem;
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> split_name(std::string_view name) {
  std::vector<std::string> out;
  std::string current;
  for (char c : name) {
    if (is_separator(c)) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(std::move(current));
  return out;
}

// Whether the entry is restored under the manifest's rules: its first component names one of the
// replaced items, and it is not a folder entry.
bool restored(const std::string& raw, const stdfs::path& rel, bool statements) {
  if (raw.empty() || is_separator(raw.back()) || rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first == "config.yaml" || first == "Plugins" || (first == "Statements" && statements);
}

std::optional<stdfs::path> restored_path(const zip::EntryInfo& entry, bool statements) {
  if (entry.is_dir || entry.is_symlink) return std::nullopt;
  auto rel = safe_entry_path(entry.name);
  if (!rel || !restored(entry.name, *rel, statements)) return std::nullopt;
  return rel;
}

// Creates the folders between `base` and the file, refusing to pass through a symbolic link.
Status make_parents(const stdfs::path& base, const stdfs::path& rel) {
  stdfs::path at = base;
  const stdfs::path parent = rel.parent_path();
  for (const auto& part : parent) {
    at /= part;
    std::error_code ec;
    const auto st = stdfs::symlink_status(at, ec);
    if (st.type() == stdfs::file_type::symlink)
      return AppError::io_message(fmt::format("{} is a symbolic link", text::path_text(at)));
    if (st.type() == stdfs::file_type::directory) continue;
    if (!stdfs::create_directory(at, ec) && ec) return AppError::io(ec);
  }
  return {};
}

bool present(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

// The items an import replaces, in the order they are swapped.
std::vector<std::string> replaced_items(bool statements) {
  std::vector<std::string> items = {"config.yaml", "Plugins"};
  if (statements) items.push_back("Statements");
  return items;
}

// What the journal of a swap records: the safety folder, and each item with whether the
// application folder had one before the swap began.
struct Journal {
  stdfs::path safety;
  std::vector<std::pair<std::string, bool>> items;  // name, existed before
};

Status write_journal(const stdfs::path& app_folder, const Journal& journal) {
  yaml::Node items = yaml::Node::sequence();
  for (const auto& [name, existed] : journal.items) {
    yaml::Node item = yaml::Node::mapping();
    item.add("name", yaml::Node::text(name));
    item.add("existed", yaml::Node::boolean(existed));
    items.push(std::move(item));
  }
  yaml::Node root = yaml::Node::mapping();
  root.add("safety", yaml::Node::text(journal.safety.string()));
  root.add("items", std::move(items));
  ODK_ASSIGN_OR_RETURN(std::string text, yaml::write(root));
  return fs::write_atomic(app_folder / std::string(kImportJournal), text);
}

Result<Journal> read_journal(const stdfs::path& file) {
  ODK_ASSIGN_OR_RETURN(std::string text, fs::read_file(file));
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  const yaml::Node* safety = root.find("safety");
  const yaml::Node* items = root.find("items");
  if (safety == nullptr || !safety->is_scalar() || items == nullptr || !items->is_sequence())
    return AppError::io_message("damaged import journal");
  Journal journal;
  journal.safety = safety->text();
  for (const yaml::Node& item : items->items()) {
    const yaml::Node* name = item.find("name");
    const yaml::Node* existed = item.find("existed");
    if (name == nullptr || !name->is_scalar() || existed == nullptr || !existed->is_scalar())
      return AppError::io_message("damaged import journal");
    const std::string& item_name = name->text();
    if (item_name != "config.yaml" && item_name != "Plugins" && item_name != "Statements")
      return AppError::io_message("damaged import journal");
    journal.items.emplace_back(item_name, existed->text() == "true");
  }
  return journal;
}

// Puts back what a swap had moved: every item that existed before returns from the safety folder,
// and every item the swap brought in goes back to the staging folder, which is then removed with
// the journal. Each step looks at what is on disk, so running it again after it was stopped is
// safe.
Status roll_back(const stdfs::path& app_folder, const Journal& journal) {
  const stdfs::path staging = app_folder / std::string(kImportStaging);
  ODK_TRY(fs::create_dirs(staging));
  for (auto it = journal.items.rbegin(); it != journal.items.rend(); ++it) {
    const auto& [name, existed] = *it;
    const stdfs::path live = app_folder / name;
    const stdfs::path kept = journal.safety / name;
    if (existed && !present(kept)) continue;  // never moved: the live item is the old one
    if (present(live)) ODK_TRY(fs::rename_durably(live, staging / name));
    if (existed) ODK_TRY(fs::rename_durably(kept, live));
  }
  std::error_code ec;
  stdfs::remove_all(staging, ec);
  if (ec) return AppError::io(ec);
  if (const int err = fs::file_system().remove(app_folder / std::string(kImportJournal));
      err != 0 && err != ENOENT)
    return AppError::io_errno(err);
  fs::file_system().sync_folder(app_folder);
  stdfs::remove(journal.safety, ec);  // only when empty; earlier safety copies stay
  stdfs::remove(journal.safety.parent_path(), ec);
  return {};
}

// Syncs every file below the folder, and the folders themselves, so that a swap never makes
// visible files whose bytes are not on disk yet.
Status sync_tree(const stdfs::path& folder) {
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_error;
    if (it->is_symlink(type_error)) continue;
    if (it->is_regular_file(type_error)) {
      ODK_TRY(fs::sync_file(it->path()));
    } else if (it->is_directory(type_error)) {
      if (const int err = fs::file_system().sync_folder(it->path()); err != 0)
        return AppError::io_errno(err);
    }
  }
  if (ec) return AppError::io(ec);
  if (const int err = fs::file_system().sync_folder(folder); err != 0)
    return AppError::io_errno(err);
  return {};
}

// The staged configuration with its folder paths pointed from `source` to the application
// folder, written back in place: a configuration that does not read stops the import here.
Status prepare_config(const stdfs::path& staged, const stdfs::path& source,
                      const stdfs::path& app_folder) {
  ODK_ASSIGN_OR_RETURN(config::ConfigStore restored, config::ConfigStore::load(staged));
  for (auto& account : restored.file().accounts)
    account.save_path = rewrite_path(account.save_path, source, app_folder);
  auto& settings = restored.file().settings;
  settings.plugins_dir = rewrite_path(settings.plugins_dir, source, app_folder);
  settings.database_path = rewrite_path(settings.database_path, source, app_folder);
  ODK_TRY(restored.save_as(staged));
  auto reread = config::ConfigStore::load(staged);
  if (!reread.ok()) return std::move(reread).error();
  return {};
}

// The staged database that the restored configuration will use, when the archive brings one, must
// open as a whole store database: a file that does not would become the live database with the
// user's own data left only in the safety copy.
Status check_staged_database(const stdfs::path& staging, const stdfs::path& app_folder) {
  ODK_ASSIGN_OR_RETURN(config::ConfigStore restored,
                       config::ConfigStore::load(staging / "config.yaml"));
  const std::string setting(text::trim(restored.file().settings.database_path));
  const stdfs::path database =
      setting.empty() ? app_folder / "Statements" / "transactions.sqlite" : stdfs::path(setting);
  const std::optional<stdfs::path> rel = below(database, app_folder);
  if (!rel || rel->empty() || *rel->begin() != "Statements") return {};
  const stdfs::path staged = staging / *rel;
  if (!present(staged) || store::is_store_database(staged)) return {};
  return invalid(
      fmt::format("the backup's {} is not a whole database of this program; nothing was changed.",
                  rel->generic_string()));
}

// Every plugin the archive brings must be one the program can load: a plugin file over the
// limit would be refused at each use, so it is refused here before anything is replaced.
Status check_staged_plugins(const stdfs::path& staging) {
  std::error_code ec;
  for (stdfs::directory_iterator it(staging / "Plugins", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    if (!plugin::plugin_kind_of(text::path_text(it->path().filename()))) continue;
    auto text = plugin::read_plugin_file(it->path());
    if (!text.ok() && text.error().kind() == AppError::Kind::kInvalid)
      return invalid(
          fmt::format("the backup's plugin {}; nothing was changed.", text.error().display()));
  }
  return {};
}

Result<stdfs::path> new_safety_folder(const stdfs::path& app_folder) {
  const stdfs::path parent = app_folder / ".backups";
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) return AppError::io(ec);
  const std::string stamp = text::local_time_now("%Y%m%d_%H%M%S");
  for (int n = 1;; ++n) {
    stdfs::path candidate = parent / (n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    if (stdfs::create_directory(candidate, ec)) return candidate;
    if (ec) return AppError::io(ec);
  }
}

}  // namespace

Result<std::optional<std::string>> read_entry(const zip::Reader& reader, std::string_view name) {
  if (reader.find(name) == nullptr) return std::optional<std::string>();
  auto data = reader.read(name, kMaxReadEntry);
  if (!data.ok()) return AppError::io_message(data.error().detail());
  return std::optional<std::string>(std::move(data).value());
}

Result<OpenedBackup> open(const stdfs::path& path) {
  auto reader = zip::Reader::open_file(path);
  if (!reader.ok()) {
    if (reader.error().kind() == AppError::Kind::kIo) return std::move(reader).error();
    return invalid(fmt::format("not a backup zip: {}", reader.error().detail()));
  }
  ODK_ASSIGN_OR_RETURN(auto text, read_entry(*reader, "manifest.yaml"));
  if (!text) return invalid("not a Ondrake Rurarozida backup (no manifest.yaml)");
  if (!text::is_valid_utf8(*text)) return invalid("manifest.yaml is not valid UTF-8");
  ODK_ASSIGN_OR_RETURN(yaml::Node node, yaml::parse(*text));
  ODK_ASSIGN_OR_RETURN(Manifest manifest, manifest_from_yaml(node));
  if (manifest.app != kAppName || manifest.format_version != kFormatVersion)
    return invalid(
        fmt::format("unsupported backup: {} version {}", manifest.app, manifest.format_version));
  return OpenedBackup{std::move(reader).value(), std::move(manifest)};
}

Result<Manifest> inspect_backup(const std::string& path) {
  ODK_ASSIGN_OR_RETURN(OpenedBackup backup, open(path));
  return backup.manifest;
}

std::optional<stdfs::path> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts = split_name(name);
  size_t start = 0;
  // A share (\\server\share) or a root; then a drive letter such as C:.
  if (parts.size() >= 3 && parts[0].empty() && parts[1].empty()) start = parts.size() >= 4 ? 4 : 3;
  if (start < parts.size() && parts[start].size() == 2 && parts[start][1] == ':' &&
      std::isalpha(static_cast<unsigned char>(parts[start][0])))
    ++start;
  std::vector<std::string> kept;
  for (size_t i = start; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  stdfs::path out;
  for (const auto& part : kept) out /= part;
  return out;
}

std::string rewrite_path(const std::string& value, const stdfs::path& source,
                         const stdfs::path& target) {
  const std::string trimmed(text::trim(value));
  if (trimmed.empty()) return value;
  auto rest = below(trimmed, source);
  if (!rest) return value;
  return text::path_text(rest->empty() ? target : target / *rest);
}

void to_json(Json& out, const ImportSummary& s) {
  out = Json::object();
  out["files"] = s.files;
  out["passwords"] = s.passwords;
  out["backup"] = s.backup;
}

Status recover_import(const stdfs::path& app_folder) {
  const stdfs::path journal_file = app_folder / std::string(kImportJournal);
  if (present(journal_file)) {
    ODK_ASSIGN_OR_RETURN(Journal journal, read_journal(journal_file));
    ODK_TRY(roll_back(app_folder, journal));
  }
  fs::remove_stale_temps(app_folder, [](std::string_view name) { return name == kImportJournal; });
  const stdfs::path staging = app_folder / std::string(kImportStaging);
  std::error_code ec;
  if (present(staging)) stdfs::remove_all(staging, ec);
  if (ec) return AppError::io(ec);
  return {};
}

namespace {

// Removes the staging folder when the import ends, however it ends.
struct StagingCleanup {
  stdfs::path folder;
  ~StagingCleanup() {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
  }
};

// Writes the archive's items into the staging folder and checks them there; the application
// folder itself is not touched. Answers the number of entries written.
Result<uint64_t> stage(const stdfs::path& app_folder, const OpenedBackup& backup) {
  const bool statements = backup.manifest.includes_statements;
  uint64_t needed = 0;
  for (const auto& entry : backup.reader.entries())
    if (restored_path(entry, statements)) needed += entry.size;
  struct statvfs fsinfo {};
  const stdfs::path probe = app_folder.empty() ? stdfs::path(".") : app_folder;
  if (::statvfs(probe.c_str(), &fsinfo) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    if (needed > free_bytes)
      return invalid(
          fmt::format("The backup needs {} bytes but only {} bytes are free; nothing was changed.",
                      needed, free_bytes));
  }
  // An import stopped earlier is undone before this one begins.
  ODK_TRY(recover_import(app_folder));

  const stdfs::path staging = app_folder / std::string(kImportStaging);
  ODK_TRY(fs::create_dirs(staging));
  ODK_ASSIGN_OR_RETURN(
      uint64_t files,
      backup.reader.extract([&](const zip::EntryInfo& entry) -> Result<std::optional<stdfs::path>> {
        auto rel = restored_path(entry, statements);
        if (!rel) return std::optional<stdfs::path>();
        ODK_TRY(make_parents(staging, *rel));
        return std::optional<stdfs::path>(staging / *rel);
      }));
  const stdfs::path staged_config = staging / "config.yaml";
  if (!present(staged_config)) return invalid("the backup has no config.yaml");
  ODK_TRY(prepare_config(staged_config, stdfs::path(backup.manifest.source_folder), app_folder));
  ODK_TRY(check_staged_database(staging, app_folder));
  ODK_TRY(check_staged_plugins(staging));
  ODK_TRY(sync_tree(staging));
  return files;
}

// Moves the current items into a new safety folder and the staged ones into their places, under
// the journal; a failure part-way puts the old items back.
Status swap(const stdfs::path& app_folder, bool statements, stdfs::path& safety) {
  const stdfs::path staging = app_folder / std::string(kImportStaging);
  ODK_ASSIGN_OR_RETURN(safety, new_safety_folder(app_folder));
  Journal journal{safety, {}};
  for (const std::string& item : replaced_items(statements))
    journal.items.emplace_back(item, present(app_folder / item));
  if (Status written = write_journal(app_folder, journal); !written.ok()) {
    std::error_code ec;
    stdfs::remove(safety, ec);
    stdfs::remove(safety.parent_path(), ec);
    return written;
  }
  // Removing the journal is the commit: until then a start-up after a crash puts the old items
  // back.
  Status swapped = [&]() -> Status {
    for (const auto& [item, existed] : journal.items) {
      if (existed) ODK_TRY(fs::rename_durably(app_folder / item, safety / item));
      if (present(staging / item)) ODK_TRY(fs::rename_durably(staging / item, app_folder / item));
    }
    if (const int err = fs::file_system().remove(app_folder / std::string(kImportJournal));
        err != 0)
      return AppError::io_errno(err);
    fs::file_system().sync_folder(app_folder);
    return {};
  }();
  if (swapped.ok()) return {};
  Status undone = roll_back(app_folder, journal);
  if (!undone.ok())
    return AppError::io_message(
        fmt::format("{}; putting the replaced items back failed too ({}); they are kept in {}",
                    swapped.error().display(), undone.error().display(), text::path_text(safety)));
  return AppError::io_message(
      fmt::format("{}; the import was undone and nothing was changed", swapped.error().display()));
}

}  // namespace

Result<uint64_t> import_into(const stdfs::path& app_folder, const OpenedBackup& backup,
                             stdfs::path& safety, Mutex& import_lock) {
  MutexLock one_at_a_time(import_lock);
  StagingCleanup cleanup{app_folder / std::string(kImportStaging)};
  ODK_ASSIGN_OR_RETURN(uint64_t files, stage(app_folder, backup));
  ODK_TRY(swap(app_folder, backup.manifest.includes_statements, safety));
  return files;
}

Result<ImportSummary> import_backup(Store& store, Locks& locks, config::Secrets& secrets,
                                    const std::string& path,
                                    const std::optional<std::string>& passphrase) {
  // Reading and checking the archive, the key derivation included, needs no lock.
  ODK_ASSIGN_OR_RETURN(OpenedBackup backup, open(path));
  ImportSummary summary;
  std::vector<SecretEntry> restored_secrets;
  ODK_ASSIGN_OR_RETURN(auto sealed_text, read_entry(backup.reader, "passwords.yaml"));
  if (passphrase && !passphrase->empty() && sealed_text) {
    if (!text::is_valid_utf8(*sealed_text)) return invalid("passwords.yaml is not valid UTF-8");
    ODK_ASSIGN_OR_RETURN(yaml::Node node, yaml::parse(*sealed_text));
    ODK_ASSIGN_OR_RETURN(EncryptedPasswords sealed, encrypted_from_yaml(node));
    ODK_ASSIGN_OR_RETURN(restored_secrets, decrypt(sealed, *passphrase));
  }
  ODK_ASSIGN_OR_RETURN(auto config_text, read_entry(backup.reader, "config.yaml"));
  if (!config_text) return invalid("the backup has no config.yaml");
  {
    MutexLock one_at_a_time(locks.backup_import);
    const stdfs::path app_folder = store.lock()->folder();
    StagingCleanup cleanup{app_folder / std::string(kImportStaging)};
    // Extracting and checking take no lock but the import's own.
    ODK_ASSIGN_OR_RETURN(summary.files, stage(app_folder, backup));
    // No data update, ledger export or edit runs while the items are swapped (their locks are
    // taken in the order those take them, the store's last).
    MutexLock updates(locks.data_update);
    MutexLock edits(locks.ledger_folder);
    auto guard = store.lock();
    if (guard->folder() != app_folder)
      return invalid("The application folder changed during the import; nothing was changed.");
    stdfs::path safety;
    ODK_TRY(swap(app_folder, backup.manifest.includes_statements, safety));
    summary.backup = text::path_text(safety);
    ODK_ASSIGN_OR_RETURN(config::ConfigStore reloaded,
                         config::ConfigStore::load(app_folder / "config.yaml"));
    *guard = std::move(reloaded);
  }
  summary.passwords = restored_secrets.size();
  for (const SecretEntry& entry : restored_secrets) {
    if (!entry.key.starts_with("imap:") && !entry.key.starts_with("statement:")) continue;
    ODK_TRY(secrets.set(entry.key, entry.secret));
  }
  return summary;
}

}  // namespace odk::backup
