// The export command and its history: odk_export runs the export merge for the configured data
// folder and records every writing export in "export-history.yaml" beside the configuration file
// (newest first, at most 50 entries); export_info answers that history with the ledger backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/shared_store.h"
#include "ledger/export_merge.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"

namespace odk::ledger {

inline constexpr size_t kHistoryLimit = 50;

struct ExportRecord {
  std::string when;  // local "%Y-%m-%d %H:%M"
  std::string folder;
  std::vector<std::string> months;  // ascending, each once
  uint64_t changes = 0;
  std::optional<std::string> backup;
  bool operator==(const ExportRecord&) const = default;
};

struct ExportInfo {
  std::vector<ExportRecord> history;
  std::vector<std::string> backups;
};

// {"when","folder","months","changes","backup"}.
void to_json(Json& out, const ExportRecord& record);
// {"history","backups"}.
void to_json(Json& out, const ExportInfo& info);

// The history of the application folder in file order. A missing, unreadable or broken file (one
// bad entry is enough) is the empty history.
std::vector<ExportRecord> load_history(const std::filesystem::path& app_folder);

// The entry a writing export leaves: the months with added, updated or removed rows and the
// number of such rows plus the goals added and the accounts added or updated.
ExportRecord history_entry(const ExportPlan& plan);

// Puts the plan's entry in front of the history and writes the file in place. Failures are
// Invalid with the YAML writer's or the I/O error's text alone.
Status record_export(const std::filesystem::path& app_folder, const ExportPlan& plan);

// The commands. odk_export fails with "Choose Ondrake's data folder first" without a data folder
// and with "No parsed data yet: fetch or parse statements first" without a database file; a
// writing one holds `locks.ledger_folder` (see run_export).
Result<ExportPlan> odk_export(config::SharedStore& store, Locks& locks, bool write);
Result<ExportInfo> export_info(config::SharedStore& store);

}  // namespace odk::ledger
