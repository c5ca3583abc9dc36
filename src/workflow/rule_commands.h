// The Rules screen's commands: the dry run of an edited rule plugin (rule_preview.h), and the
// application of the saved rule files to the store after a database backup.
#pragma once

#include <string>
#include <vector>

#include "config/shared_store.h"
#include "store/classify.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/rule_preview.h"

namespace odk::workflow {

struct ApplyReport {
  store::ApplyCounts counts;
  std::vector<std::string> rule_files;
  std::vector<std::string> rule_problems;
  std::string backup;
};

// Keys: total, categorised, income, expense, ignored, networth, ruleFiles, ruleProblems, backup.
void to_json(Json& out, const ApplyReport& report);

// Applies the saved rule files to every stored transaction after a database backup ("apply
// rules"). Fails with Invalid "No parsed transactions yet: run a parser plugin first" without a
// database file, "database backup: {}" when the backup fails (nothing changed), "database: {}"
// for the other database failures. Problems of rule files are reported, never failed.
Result<ApplyReport> apply_rules(config::SharedStore& store);

}  // namespace odk::workflow
