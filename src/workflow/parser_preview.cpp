// The parser preview and the CSV export of the statement store.
#include "workflow/parser_preview.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "config/resolved_settings.h"
#include "parse/engine.h"
#include "parse/extract.h"
#include "parse/plugin_compile.h"
#include "plugin/plugin_files.h"
#include "store/csv_export.h"
#include "store/existing_db.h"
#include "store/schema.h"
#include "util/json.h"

namespace odk::workflow {

void to_json(Json& out, const Preview& preview) {
  out = Json::object();
  // pages, rows and pluginErrors are always arrays; output is null when the engine did not run.
  out["fileType"] = parse::file_type_json(preview.file_type);
  out["pages"] = preview.pages;
  out["rows"] = preview.rows;
  out["readError"] = json::or_null(preview.read_error);
  out["pluginErrors"] = preview.plugin_errors;
  out["output"] = preview.output ? parse::to_json(*preview.output) : Json(nullptr);
}

Result<Preview> preview_parse(config::SharedStore& store, config::Secrets& secrets,
                              const std::string& content, const std::string& file_path,
                              const PasswordSource& password) {
  // An oversized plugin text fails as Invalid before the settings lock, the secrets or the file
  // are touched.
  if (auto problem = plugin::size_problem(content.size())) return AppError::invalid(*problem);
  // The lock lives only for this full expression; the accounts are a copy.
  const std::vector<config::EmailAccount> accounts = store.lock()->file().accounts;
  ODK_ASSIGN_OR_RETURN(std::vector<Candidate> candidates,
                       password_candidates(password, accounts, file_path, secrets));

  Preview preview;
  parse::Compilation compiled = parse::compile_plugin_yaml(content);
  // The compilation holds either a Compiled plugin or Problems. Only a compiled plugin supplies
  // the table's sheet to read_with.
  const parse::Compiled* plugin = std::get_if<parse::Compiled>(&compiled);
  std::optional<std::string> sheet;
  if (plugin != nullptr && plugin->plugin.table) sheet = plugin->plugin.table->sheet;
  if (auto* problems = std::get_if<parse::Problems>(&compiled))
    preview.plugin_errors = std::move(*problems);

  preview.file_type = parse::file_type_of(file_path);
  auto bytes = parse::extract::read_file(file_path);
  // Both read failures return the preview with any plugin problems kept and no output or pages.
  if (!bytes.ok()) {
    preview.read_error = bytes.error().detail();
    return preview;
  }
  auto read = read_with(file_path, *bytes, candidates, sheet);
  if (!read.ok()) {
    preview.read_error = read.error().detail();
    return preview;
  }
  parse::Content& extracted = *read;
  // The engine sees every extracted row, not just the first kPreviewRows.
  if (plugin != nullptr) preview.output = parse::run(*plugin, extracted);
  const size_t shown = std::min(extracted.rows.size(), kPreviewRows);
  preview.rows.reserve(shown);
  for (size_t i = 0; i < shown; ++i) preview.rows.push_back(extracted.rows[i].cells());
  // PDFs keep their extracted pages; any other file shows its whole table text as one page.
  if (extracted.file_type == parse::FileType::kPdf)
    preview.pages = std::move(extracted.pages);
  else
    preview.pages = {extracted.rows.text()};
  return preview;
}

Result<uint64_t> export_csv(config::SharedStore& store, const std::string& out_path) {
  const config::Settings resolved = config::settings(store);
  auto conn = store::open(resolved.database_path);
  // An open failure is mapped by database_error; a writer failure keeps only its detail text,
  // wrapped as Invalid.
  if (!conn.ok()) return store::database_error(conn.error());
  auto written = store::export_csv(*conn, out_path);
  if (!written.ok()) return AppError::invalid(written.error().detail());
  return *written;
}

}  // namespace odk::workflow
