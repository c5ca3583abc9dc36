// Applying the saved rule files to the store.
#include "workflow/rule_commands.h"

#include <filesystem>
#include <utility>

#include "config/resolved_settings.h"
#include "rules/rule_sets.h"
#include "store/backups.h"
#include "store/existing_db.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {

void to_json(Json& out, const ApplyReport& report) {
  out = Json::object();
  out["total"] = report.counts.total;
  out["categorised"] = report.counts.categorised;
  out["income"] = report.counts.income;
  out["expense"] = report.counts.expense;
  out["ignored"] = report.counts.ignored;
  out["networth"] = report.counts.networth;
  out["ruleFiles"] = report.rule_files;
  out["ruleProblems"] = report.rule_problems;
  out["backup"] = report.backup;
}

Result<ApplyReport> apply_rules(config::SharedStore& store) {
  const config::Settings resolved = config::settings(store);
  rules::LoadedRuleSets loaded = rules::load_rule_sets(std::filesystem::path(resolved.plugins_dir));
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  if (!conn) return AppError::invalid("No parsed transactions yet: run a parser plugin first");

  // The backup is taken before any rule is applied, and a failed backup returns before apply_rules
  // runs, so the stored rows stay as they were.
  auto backup = store::backup(*conn, std::filesystem::path(resolved.database_path), "apply rules");
  if (!backup.ok()) return AppError::invalid("database backup: " + backup.error().display());
  // A failure here is passed through database_error, unlike the two Invalid results above.
  auto counts = store::apply_rules(*conn, loaded.sets, std::nullopt);
  if (!counts.ok()) return store::database_error(counts.error());

  ApplyReport report;
  report.counts = *counts;
  // The ids of the loaded sets, in the order the sets hold them.
  report.rule_files = rule_file_names(loaded.sets);
  // Rule files that could not be loaded only add warnings here; they never fail the command.
  report.rule_problems = std::move(loaded.warnings);
  // The backup's path as lossy UTF-8 text.
  report.backup = text::path_text(*backup);
  return report;
}

}  // namespace odk::workflow
