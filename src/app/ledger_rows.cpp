// Command rows whose workers live in the ledger subsystem (src/ledger).
#include "app/command_rows.h"
#include "config/config_store.h"
#include "ledger/derived_rows.h"
#include "ledger/export_history.h"
#include "ledger/ledger_edits.h"
#include "ledger/row_pages.h"
#include "util/json.h"

namespace odk::app {

template <>
struct JsonArg<ledger::Table> : JsonArgFrom<&ledger::table_from_json> {};
template <>
struct JsonArg<ledger::OdkWrite> : JsonArgFrom<&ledger::odk_write_from_json> {};
template <>
struct JsonArg<ledger::RowQuery> : JsonArgFrom<&ledger::row_query_from_json> {};

namespace {

// Without a query, every row of the table as a list; with one, a page of them and the figures.
template <typename List>
Result<Json> rows_or_page(List list, config::SharedStore& store, std::optional<ledger::Table> table,
                          const std::optional<ledger::RowQuery>& query) {
  if (query) {
    ODK_ASSIGN_OR_RETURN(ledger::RowPage page, ledger::data_row_page(store, table, *query));
    return Json(page);
  }
  ODK_ASSIGN_OR_RETURN(std::vector<ledger::OdkRow> rows, list());
  return Json(rows);
}

Result<Json> data_rows(SharedStore& store, ledger::Table table,
                       const std::optional<ledger::RowQuery>& query) {
  return rows_or_page([&] { return ledger::data_rows(store, table); }, store, table, query);
}

Result<Json> ignored_rows(SharedStore& store, const std::optional<ledger::RowQuery>& query) {
  return rows_or_page([&] { return ledger::ignored_rows(store); }, store, std::nullopt, query);
}

}  // namespace

void add_ledger_commands(CommandTable& table) {
  // On the worker pool: a large store's rows take long enough to freeze the window.
  table.async("data_rows", &data_rows, "table", "query");
  table.async("ignored_rows", &ignored_rows, "query");
  table.sync("odk_files", &ledger::odk_files);
  table.sync("odk_write", &ledger::odk_write, "suffix", "writes");
  table.sync("restore_odk_backup", &ledger::restore_odk_backup, "backup");
  table.sync("export_info", &ledger::export_info);
  table.async("odk_export", &ledger::odk_export, "write");
}

}  // namespace odk::app
