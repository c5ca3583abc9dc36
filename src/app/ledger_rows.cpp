// Command rows whose workers live in the ledger subsystem (src/ledger).
#include "app/command_rows.h"
#include "ledger/derived_rows.h"
#include "ledger/export_history.h"
#include "ledger/ledger_edits.h"

namespace odk::app {

template <>
struct JsonArg<ledger::Table> : JsonArgFrom<&ledger::table_from_json> {};
template <>
struct JsonArg<ledger::OdkWrite> : JsonArgFrom<&ledger::odk_write_from_json> {};

void add_ledger_commands(CommandTable& table) {
  table.sync("data_rows", &ledger::data_rows, "table");
  table.sync("ignored_rows", &ledger::ignored_rows);
  table.sync("odk_files", &ledger::odk_files);
  table.sync("odk_write", &ledger::odk_write, "suffix", "writes");
  table.sync("restore_odk_backup", &ledger::restore_odk_backup, "backup");
  table.sync("export_info", &ledger::export_info);
  table.async("odk_export", &ledger::odk_export, "write");
}

}  // namespace odk::app
