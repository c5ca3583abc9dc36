// The processing pipeline: an account's saved statement files run through extraction, the
// parsing engine, the statement store and the rule sets, with a summary of what happened and the
// reason of every file that could not be read remembered in read-failures.yaml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/account.h"
#include "config/config_file.h"
#include "config/secrets.h"
#include "config/statement_layout.h"
#include "store/read_failures.h"
#include "util/json_fwd.h"
#include "util/mutex.h"

namespace odk::workflow {

// What one run did. Counters start at 0.
struct PipelineSummary {
  std::vector<std::string> errors;  // one line per problem, in the order met
  uint64_t parsed = 0;              // files read, stored and categorised
  uint64_t already_parsed = 0;      // files whose contents were already stored, not read again
  uint64_t no_parser = 0;           // files whose sender is unknown or has no parser plugin
  uint64_t rows = 0;                // rows stored
  uint64_t categorised = 0;         // categorised counts of the rule applications
  uint64_t networth = 0;            // net-worth counts of the rule applications
  // Each rule plugin the run could not use, with its problem, once per run: the rows it would
  // have categorised fell to the next rule that matches.
  std::vector<std::string> rule_problems;
  // Files that hold a statement already stored from another file, and were not stored again: a
  // note, not a problem.
  uint64_t repeats = 0;
  std::vector<std::string> repeat_notes;  // one line per such file: its name and what it repeats
  bool operator==(const PipelineSummary&) const = default;
};

// {"parsed","alreadyParsed","noParser","rows","categorised","networth","errors","ruleProblems",
// "repeats","repeatNotes"}, in this order.
Json to_json(const PipelineSummary& summary);

// The read failure of a statement that was stored but whose rules could not be applied; the
// database error follows. Such a file is retried by every later run until its rules apply.
inline constexpr std::string_view kRulesNotApplied =
    "stored without its income and expense rows, the rules could not be applied: ";

// An inclusive range of month keys (from, to), compared as texts byte by byte.
using MonthRange = std::pair<std::string, std::string>;

// The statement files already saved in the account's folders: for each watched sender with a
// parser plugin, in configured order, every regular file exactly one month folder deep below its
// sender folder whose name starts with the account and sender prefix, in listing order; with
// `months` only month folders within the range (the folder "undated" lies after every month key).
// A sender folder that is missing or cannot be listed contributes nothing. Records carry the
// sender's id, address and label, the file name, the full path and `alreadySaved`.
std::vector<config::FetchedFile> saved_files(const config::EmailAccount& account,
                                             const std::optional<MonthRange>& months);

// Runs the files (in order; those without a path or saved as failed are left out) through the
// parser plugins named by their watched senders, into the store at `settings.databasePath`
// (`pluginsDir` and `databasePath` already resolved). A file whose contents are stored already is
// not read again, unless `reread` asks for it and the same plugin stored it. A file that repeats
// a statement stored from another file (workflow::repeated_statement) is not stored and counts
// in `repeats`; its note is remembered beside the read failures, where the overview finds it. Never
// fails: every problem becomes a line of `errors`, and the failures of reading, storing and
// categorising a file are remembered in read-failures.yaml beside the database until a later run
// succeeds. With no file to process nothing is opened or written. Runs take turns: the caller
// holds `turn` (the program's Locks::data_update) over the run, and over the whole data update it
// belongs to, so that no run loses another's read failures and none writes into a database a backup
// import is replacing. `secrets` answers the statement-file passwords of senders that have one.
PipelineSummary process_with(const config::Settings& settings, const config::EmailAccount& account,
                             const std::vector<config::FetchedFile>& files, bool reread,
                             config::Secrets& secrets, Mutex& turn) ODK_REQUIRES(turn);

}  // namespace odk::workflow
