// Inspecting and importing backup archives.
#include "backup/backup_import.h"

#include <sys/statvfs.h>

#include <vector>

#include <fmt/format.h>

#include "backup/passwords.h"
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

Result<uint64_t> import_into(const stdfs::path& app_folder, const OpenedBackup& backup,
                             stdfs::path& safety) {
  const bool statements = backup.manifest.includes_statements;
  uint64_t needed = 0;
  for (const auto& entry : backup.reader.entries())
    if (restored_path(entry, statements)) needed += entry.size;
  struct statvfs fsinfo{};
  const stdfs::path probe = app_folder.empty() ? stdfs::path(".") : app_folder;
  if (::statvfs(probe.c_str(), &fsinfo) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    if (needed > free_bytes)
      return invalid(fmt::format(
          "The backup needs {} bytes but only {} bytes are free; nothing was changed.", needed,
          free_bytes));
  }

  ODK_ASSIGN_OR_RETURN(safety, new_safety_folder(app_folder));
  std::vector<std::string> items = {"config.yaml", "Plugins"};
  if (statements) items.push_back("Statements");
  for (const auto& item : items) {
    std::error_code ec;
    const stdfs::path from = app_folder / item;
    if (!stdfs::exists(stdfs::symlink_status(from, ec))) continue;
    stdfs::rename(from, safety / item, ec);
    if (ec) return AppError::io(ec);
  }
  return backup.reader.extract(
      [&](const zip::EntryInfo& entry) -> Result<std::optional<stdfs::path>> {
        auto rel = restored_path(entry, statements);
        if (!rel) return std::optional<stdfs::path>();
        ODK_TRY(make_parents(app_folder, *rel));
        return std::optional<stdfs::path>(app_folder / *rel);
      });
}

Result<ImportSummary> import_backup(Store& store, config::Secrets& secrets, const std::string& path,
                                    const std::optional<std::string>& passphrase) {
  ImportSummary summary;
  std::vector<SecretEntry> restored_secrets;
  {
    auto guard = store.lock();
    const stdfs::path app_folder = guard->folder();
    ODK_ASSIGN_OR_RETURN(OpenedBackup backup, open(path));
    ODK_ASSIGN_OR_RETURN(auto sealed_text, read_entry(backup.reader, "passwords.yaml"));
    if (passphrase && !passphrase->empty() && sealed_text) {
      if (!text::is_valid_utf8(*sealed_text)) return invalid("passwords.yaml is not valid UTF-8");
      ODK_ASSIGN_OR_RETURN(yaml::Node node, yaml::parse(*sealed_text));
      ODK_ASSIGN_OR_RETURN(EncryptedPasswords sealed, encrypted_from_yaml(node));
      ODK_ASSIGN_OR_RETURN(restored_secrets, decrypt(sealed, *passphrase));
    }
    ODK_ASSIGN_OR_RETURN(auto config_text, read_entry(backup.reader, "config.yaml"));
    if (!config_text) return invalid("the backup has no config.yaml");

    stdfs::path safety;
    ODK_ASSIGN_OR_RETURN(summary.files, import_into(app_folder, backup, safety));
    summary.backup = text::path_text(safety);

    const stdfs::path config_path = app_folder / "config.yaml";
    ODK_ASSIGN_OR_RETURN(config::ConfigStore restored, config::ConfigStore::load(config_path));
    const stdfs::path source(backup.manifest.source_folder);
    for (auto& account : restored.file().accounts)
      account.save_path = rewrite_path(account.save_path, source, app_folder);
    auto& settings = restored.file().settings;
    settings.plugins_dir = rewrite_path(settings.plugins_dir, source, app_folder);
    settings.database_path = rewrite_path(settings.database_path, source, app_folder);
    ODK_TRY(restored.save_as(config_path));
    ODK_ASSIGN_OR_RETURN(config::ConfigStore reloaded, config::ConfigStore::load(config_path));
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
