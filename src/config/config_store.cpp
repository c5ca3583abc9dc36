// The configuration store. Saving goes through the crash-safe atomic write, so an interrupted save
// never leaves an empty or half-written config.yaml.
#include "config/config_store.h"

#include <algorithm>
#include <cerrno>

#include "util/fs.h"
#include "util/text.h"

namespace odk::config {

Result<ConfigStore> ConfigStore::load(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.ok()) {
    // Only "no such file" gives the empty configuration. The path is kept, so the first persist
    // creates the file there.
    if (text.error().os_error() == ENOENT) return ConfigStore(path, ConfigFile());
    return std::move(text).error();
  }
  // Checked before parsing, so bad bytes fail as Io rather than as a YAML read error.
  if (!text::is_valid_utf8(*text))
    return AppError::io_message("stream did not contain valid UTF-8");
  ODK_ASSIGN_OR_RETURN(ConfigFile file, parse_config(*text));
  return ConfigStore(path, std::move(file));
}

Status ConfigStore::persist() const {
  // A bare file name has no parent path, so no folder is created.
  if (path_.has_parent_path()) ODK_TRY(fs::create_dirs(path_.parent_path()));
  ODK_ASSIGN_OR_RETURN(std::string text, render_config(file_));
  return fs::write_atomic(path_, text);
}

Status ConfigStore::upsert(EmailAccount account) {
  auto& accounts = file_.accounts;
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const EmailAccount& a) { return a.id == account.id; });
  if (it != accounts.end())
    *it = std::move(account);
  else
    accounts.push_back(std::move(account));
  // On a persist error the change stays in `file_`; the file on disk keeps its earlier content.
  return persist();
}

Result<std::optional<EmailAccount>> ConfigStore::remove(std::string_view id) {
  auto& accounts = file_.accounts;
  std::optional<EmailAccount> removed;
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const EmailAccount& a) { return a.id == id; });
  if (it != accounts.end()) {
    removed = std::move(*it);
    accounts.erase(it);
  }
  // The store persists even when no account matched.
  ODK_TRY(persist());
  return removed;
}

Status ConfigStore::save_as(std::filesystem::path path) {
  // The path is replaced before persisting, so a failed save still leaves the store pointing at
  // the new path.
  path_ = std::move(path);
  return persist();
}

}  // namespace odk::config
