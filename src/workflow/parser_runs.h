// Running one parser plugin over a folder of statement files (or one file): every file of the
// plugin's types is read with the chosen passwords, stored and categorised, after a database
// backup, with a report of what happened to each file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/secrets.h"
#include "config/shared_store.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/statement_passwords.h"

namespace odk::workflow {

// What happened to one file. Counters are 0 and texts none until a step sets them.
struct RunFile {
  std::string path;                      // as listed
  std::string relative;                  // below the chosen folder
  uint64_t transactions = 0;             // rows stored (transactions and balances); 0 unless stored
  uint64_t categorised = 0;              // rows the rules categorised; 0 unless stored
  bool networth = false;                 // applying the rules wrote net-worth rows
  uint64_t unmatched = 0;                // lines the engine could not read; 0 when it did not run
  std::optional<std::string> error;      // why the file failed
  std::optional<std::string> skipped;    // why a readable file was left alone
  std::optional<std::string> stored_by;  // the other plugin that stored it, when that is why
  // The path of the stored statement's file that this file repeats (the same bytes, or the same
  // statement read from another file); such a file is not stored again.
  std::optional<std::string> repeat_of;
  bool operator==(const RunFile&) const = default;
};

struct RunReport {
  std::string database;                    // the resolved database path
  std::vector<RunFile> files;              // in listing order
  std::vector<std::string> rule_files;     // the rule plugins loaded, in matching order
  std::vector<std::string> rule_problems;  // one warning per rule plugin left out
  std::optional<std::string> backup;       // none when there was no database before the run
  bool operator==(const RunReport&) const = default;
};

// {"path","relative","transactions","categorised","networth","unmatched","error","skipped",
// "storedBy","repeatOf"} and {"database","files","ruleFiles","ruleProblems","backup"}, in these
// orders.
void to_json(Json& out, const RunFile& file);
void to_json(Json& out, const RunReport& report);

// The skip texts of a file.
inline constexpr std::string_view kReadNoRows =
    "this parser read no rows from it (probably another institution's statement); nothing was "
    "changed";

// Runs the parser plugin `file_name` of the plugins folder over `statements_path`. Before any file
// is touched the run fails with: the file-name check's error; the Io error of an unreadable plugin;
// Invalid with the plugin's problems on separate lines; the listing's "{} doesn't exist"; Invalid
// "No files of this plugin's types (fileTypes) were found"; "database: {}"; "database backup: {}".
// A database that exists gets a "parser run" backup first; one that does not is created. Then each
// file is read with the candidates of `password`, skipped when another plugin stored the same
// content (unless `replace_other`), else parsed, stored (replacing the same content's statement)
// and categorised, unless it repeats a statement stored from another file
// (workflow::repeated_statement, or the same bytes stored from another file that is still there); a
// file's problem is recorded in its entry and the run goes on. The store is locked only to copy the
// settings and the accounts. Runs on a worker thread.
Result<RunReport> run_plugin(config::SharedStore& store, config::Secrets& secrets,
                             const std::string& file_name, const std::string& statements_path,
                             const PasswordSource& password,
                             const std::optional<bool>& replace_other);

}  // namespace odk::workflow
