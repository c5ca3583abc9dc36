// Command rows whose workers live in the backup subsystem (src/backup).
// Belong here as well, once their workers exist: app_folder_info, archive_statement_year.
#include "app/command_rows.h"
#include "backup/backup_archive.h"
#include "backup/backup_import.h"
#include "config/secret_service.h"

namespace odk::app {

namespace {

// The backup commands against the desktop's secret store.
Result<backup::ExportSummary> export_backup(SharedStore& store, std::string dest,
                                            bool include_statements,
                                            std::optional<std::string> passphrase) {
  auto secrets = config::system_secrets();
  return backup::export_backup(store, secrets, dest, include_statements, passphrase);
}
Result<backup::ImportSummary> import_backup(SharedStore& store, std::string path,
                                            std::optional<std::string> passphrase) {
  auto secrets = config::system_secrets();
  return backup::import_backup(store, secrets, path, passphrase);
}

}  // namespace

void add_backup_commands(CommandTable& table) {
  table.sync("export_backup", &export_backup, "dest", "includeStatements", "passphrase");
  table.sync("inspect_backup", &backup::inspect_backup, "path");
  table.sync("import_backup", &import_backup, "path", "passphrase");
}

}  // namespace odk::app
