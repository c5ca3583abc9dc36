// The two export steps beyond the table files: goals the store's rows point to are added to the
// data set's goals file, and each account's latest-month balance is put into its accounts file.
// Neither ever removes a row; both write only when they add or change something.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledger/derived_rows.h"
#include "ledger/ledger_csv.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::ledger {

struct AccountBalance {
  std::string name;    // as written in the first store row of the account, trimmed
  double balance = 0;  // the latest month's total, liabilities negative, rounded to cents
  std::string month_year;
  std::optional<double> previous;  // the different, readable balance the file held before
};

struct GoalsPlan {
  std::string path;
  bool exists = false;
  uint64_t kept = 0;
  std::vector<std::string> added;
};

struct AccountsPlan {
  std::string path;
  bool exists = false;
  uint64_t kept = 0;  // rows read minus rows updated
  std::vector<AccountBalance> added;
  std::vector<AccountBalance> updated;
};

// {"name","balance","monthYear","previous"}.
void to_json(Json& out, const AccountBalance& balance);
// {"path","exists","kept","added"}.
void to_json(Json& out, const GoalsPlan& plan);
// {"path","exists","kept","added","updated"}.
void to_json(Json& out, const AccountsPlan& plan);

// One balance per account named by the net-worth rows (taken in store order: month descending),
// keyed by the trimmed, lower-cased account; sorted by lower-cased name.
std::vector<AccountBalance> account_balances(const std::vector<OdkRow>& networth_rows);

// Adds the goals not yet in the file (compared trimmed and lower-cased), each with an own-row id,
// zero target and current and the next palette colour. Writes only when `write` and something was
// added. Read and write failures are Invalid with the data file texts.
Result<GoalsPlan> merge_goals(const std::vector<std::string>& goal_names,
                              const std::filesystem::path& goals_file, bool write,
                              FileBatch* batch = nullptr);

// Updates the balance cell of accounts the file knows under another amount and appends the
// others. Writes only when `write` and something changed (through `batch` when one is given).
Result<AccountsPlan> merge_accounts(const std::vector<AccountBalance>& balances,
                                    const std::filesystem::path& accounts_file, bool write,
                                    FileBatch* batch = nullptr);

}  // namespace odk::ledger
