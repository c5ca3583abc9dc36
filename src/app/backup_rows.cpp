// Command rows whose workers live in the backup subsystem (src/backup).
#include "app/command_rows.h"
#include "app/startup.h"
#include "backup/backup_archive.h"
#include "backup/backup_import.h"
#include "backup/yearly_archive.h"
#include "config/secret_service.h"

namespace odk::app {

namespace {

// The backup commands against the desktop's secret store.
Result<backup::ExportSummary> export_backup(SharedStore& store, const std::string& dest,
                                            bool include_statements,
                                            const std::optional<std::string>& passphrase) {
  auto secrets = config::system_secrets();
  return backup::export_backup(store, secrets, dest, include_statements, passphrase);
}
Result<backup::ImportSummary> import_backup(SharedStore& store, Locks& locks,
                                            const std::string& path,
                                            const std::optional<std::string>& passphrase) {
  auto secrets = config::system_secrets();
  return backup::import_backup(store, locks, secrets, path, passphrase);
}

// The figures with the user's documents folder (else the home folder) of this process.
Result<backup::AppFolderInfo> app_folder_info(SharedStore& store) {
  const Environment env = Environment::from_process();
  auto base = documents_folder(env);
  if (!base) base = home_folder(env);
  Result<std::filesystem::path> found =
      base ? Result<std::filesystem::path>(*base)
           : Result<std::filesystem::path>(AppError::invalid("unknown path"));
  return backup::app_folder_info(store, found);
}

}  // namespace

void add_backup_commands(CommandTable& table) {
  table.sync("app_folder_info", &app_folder_info);
  table.sync("export_backup", &export_backup, "dest", "includeStatements", "passphrase");
  table.sync("inspect_backup", &backup::inspect_backup, "path");
  // On a worker: the key derivation and the extraction may take a while, and the import takes the
  // store's lock only for the swap.
  table.async("import_backup", &import_backup, "path", "passphrase");
  table.sync("archive_statement_year", &backup::archive_statement_year, "year");
}

}  // namespace odk::app
