// The statement overview: for every account, watched sender and month, whether a statement was
// read into the store, failed to read, arrived unread, is missing or is still expected. It joins
// the saved-statement folders, the stored statements and the remembered read failures; it only
// reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/account.h"
#include "store/read_failures.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::workflow {

// Written "read", "failed", "arrived", "missing", "expected".
enum class EntryStatus { kRead, kFailed, kArrived, kMissing, kExpected };

std::string_view status_word(EntryStatus status);

// One line of the overview.
struct StatementEntry {
  std::optional<int64_t> statement_id;  // the stored statement's id; only when read
  std::string account_id;
  std::string account;  // the account's label, else its e-mail when the label is blank
  std::string sender_id;
  std::string institution;  // the sender's institution, else its address when that is blank
  std::string sender;       // the sender's address
  std::string month;        // the month key (YYYY-MM) the entry is about
  EntryStatus status = EntryStatus::kMissing;
  std::optional<std::string> file_name;
  std::optional<std::string> path;        // full path in the statements folder, as text
  std::optional<std::string> data_month;  // month of the stored statement's latest row date
  std::optional<std::string> note;        // failure message, "no parser linked", or
                                          // "file not in the statements folder"
  std::optional<std::string> parser;      // the sender's parser plugin, when it has one
  uint64_t rows = 0;                      // stored rows; 0 unless read

  bool operator==(const StatementEntry&) const = default;
};

// Keys accountId, account, senderId, institution, sender, month, status, fileName, path, rows,
// statementId, dataMonth, note, parser, in this order; absent values are null.
void to_json(Json& out, const StatementEntry& entry);

// One stored statement as the overview needs it.
struct Stored {
  std::optional<std::string> month;  // first seven characters of its latest row date
  int64_t id = 0;
  int64_t rows = 0;  // its rows in `transactions`, transactions and balances alike
  bool operator==(const Stored&) const = default;
};

// Failure key of a statement's file path -> that statement.
using StoredMap = std::unordered_map<std::string, Stored>;

// Every stored statement, read in one query, under the failure key of its file path
// (store::pipeline::failure_key); of two statements with one key the later row wins. Any database
// error (a row that cannot be read included) fails the whole query and is returned unchanged.
Result<StoredMap> stored(store::Connection& conn);

// The overview of `accounts` (in their order, senders in their configured order). `conn` may be
// null: nothing is then stored. `current_month` is today's month key in local time; it decides
// which month is "expected" and ends the walk that fills in "missing" months (no such walk when it
// is not a real month key). Folders that are missing, unreadable or odd give no entries, never an
// error; only the stored-statement query can fail. A month folder whose month number is not 01–12
// (such as 2024-13) is listed with its files but never starts the walk.
// Sorted stably by month descending, then account and institution ascending (byte order).
Result<std::vector<StatementEntry>> overview(const std::vector<config::EmailAccount>& accounts,
                                             store::Connection* conn,
                                             const store::pipeline::FailureMap& failures,
                                             std::string_view current_month);

}  // namespace odk::workflow
