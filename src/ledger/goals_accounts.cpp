// Goals and account balances of the export.
#include "ledger/goals_accounts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "ledger/data_set.h"
#include "ledger/ledger_values.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::ledger {

namespace {

// Twelve packed colour values that new goals take in turn; the index wraps with a modulo, so any
// number of goals gets one.
constexpr std::array<uint32_t, 12> kGoalColours = {0xFF039BE5, 0xFF26A69A, 0xFF7E57C2, 0xFFFFA726,
                                                   0xFF26C6DA, 0xFF66BB6A, 0xFFEC407A, 0xFF8D6E63,
                                                   0xFF78909C, 0xFF42A5F5, 0xFFAB47BC, 0xFFEF5350};

// The comparison key for goal and account names drops surrounding blanks and folds case, so "  Car
// " and "car" match.
std::string key_of(std::string_view name) { return text::to_lower(text::trim(name)); }

}  // namespace

void to_json(Json& out, const AccountBalance& balance) {
  out = Json::object();
  out["name"] = balance.name;
  out["balance"] = balance.balance;
  out["monthYear"] = balance.month_year;
  out["previous"] = json::or_null(balance.previous);
}

void to_json(Json& out, const GoalsPlan& plan) {
  out = Json::object();
  out["path"] = plan.path;
  out["exists"] = plan.exists;
  out["kept"] = plan.kept;
  out["added"] = plan.added;
}

void to_json(Json& out, const AccountsPlan& plan) {
  out = Json::object();
  out["path"] = plan.path;
  out["exists"] = plan.exists;
  out["kept"] = plan.kept;
  out["added"] = plan.added;
  out["updated"] = plan.updated;
}

std::vector<AccountBalance> account_balances(const std::vector<OdkRow>& networth_rows) {
  std::vector<AccountBalance> out;
  std::unordered_map<std::string, size_t> index;
  for (const OdkRow& row : networth_rows) {
    if (!row.account || text::is_blank(*row.account)) continue;
    const std::string_view name = text::trim(*row.account);
    // Liabilities count against the account, so their amounts are subtracted.
    const double signed_amount = row.type == "Liability" ? -row.amount : row.amount;
    // For a repeated name, try_emplace returns the existing index; for a new name, it records the
    // position its entry is about to take.
    auto [it, fresh] = index.try_emplace(text::to_lower(name), out.size());
    if (fresh) out.push_back({std::string(name), 0, row.month_year, std::nullopt});
    AccountBalance& entry = out[it->second];
    // An entry starts at balance zero in the month of its first row, so that row is added by the
    // equal-month branch. A later month restarts the total, the same month adds to it, and an
    // earlier month is ignored, which gives the latest month's total whatever the row order.
    // Months compare as text, so month_year must sort in time order as text. Example: in the
    // latest month, an Asset row of 100 and a Liability row of 30 give 70.
    if (row.month_year > entry.month_year) {
      entry.month_year = row.month_year;
      entry.balance = signed_amount;
    } else if (row.month_year == entry.month_year) {
      entry.balance += signed_amount;
    }
  }
  // Rounding happens once, after summing, so the sums keep full precision until then.
  for (AccountBalance& entry : out) entry.balance = round_to_cents(entry.balance);
  std::stable_sort(out.begin(), out.end(), [](const AccountBalance& a, const AccountBalance& b) {
    return text::to_lower(a.name) < text::to_lower(b.name);
  });
  return out;
}

Result<GoalsPlan> merge_goals(const std::vector<std::string>& goal_names,
                              const std::filesystem::path& goals_file, bool write,
                              FileBatch* batch) {
  std::vector<std::string> names = goal_names;
  // Goals are appended in case-insensitive alphabetical order of their trimmed names; stable_sort
  // keeps the given order among equal keys, so the first spelling of a repeated name is the one
  // added.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return key_of(a) < key_of(b);
  });
  ODK_ASSIGN_OR_RETURN(std::vector<Record> rows, read_records(goals_file));
  std::unordered_set<std::string> known;
  // Rows shorter than two fields have no name and take no part in the comparison, but they are
  // still kept and written back.
  for (const Record& row : rows)
    if (row.size() >= 2) known.insert(key_of(row[1]));

  GoalsPlan plan;
  for (const std::string& name : names) {
    const std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) continue;
    // The set holds both the file's names and those already added, so a name repeated in the input
    // or already in the file is added at most once.
    if (known.insert(text::to_lower(trimmed)).second) plan.added.emplace_back(trimmed);
  }
  plan.kept = rows.size();
  plan.exists = has_metadata(goals_file);
  plan.path = text::path_text(goals_file);

  if (write && !plan.added.empty()) {
    std::vector<Record> records;
    records.reserve(rows.size() + plan.added.size() + 1);
    records.push_back(kGoalsHeader);
    for (Record& row : rows) records.push_back(std::move(row));
    for (size_t i = 0; i < plan.added.size(); ++i) {
      const std::string& name = plan.added[i];
      // The palette index continues after the rows already in the file. With 3 rows kept, two new
      // goals take entries 3 and 4; with 13 rows kept, the first new goal takes entry 1.
      const uint32_t colour = kGoalColours[(plan.kept + i) % kGoalColours.size()];
      // The id depends only on the lower-cased name, so the same goal gets the same id on every
      // export. Target and current start at "0", and the two fields after them stay empty.
      records.push_back({std::to_string(odk_id("goal:" + text::to_lower(name))), name, "0", "0", "",
                         "", std::to_string(colour)});
    }
    ODK_TRY(write_data_file(goals_file, records, batch));
  }
  return plan;
}

Result<AccountsPlan> merge_accounts(const std::vector<AccountBalance>& balances,
                                    const std::filesystem::path& accounts_file, bool write,
                                    FileBatch* batch) {
  ODK_ASSIGN_OR_RETURN(std::vector<Record> rows, read_records(accounts_file));
  AccountsPlan plan;
  for (const AccountBalance& balance : balances) {
    const std::string wanted = text::to_lower(balance.name);
    // Only the first row whose second field matches is updated; each balance searches the rows
    // linearly.
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Record& row) {
      return row.size() >= 2 && key_of(row[1]) == wanted;
    });
    if (found == rows.end()) {
      plan.added.push_back(balance);
      continue;
    }
    Record& row = *found;
    const std::optional<double> current =
        row.size() >= 3 ? parse_number(row[2]) : std::optional<double>();
    // An amount equal in cents leaves the row untouched. A missing or unreadable cell counts as
    // different and is rewritten, with previous left empty.
    if (current && cents(*current) == cents(balance.balance)) continue;
    AccountBalance changed = balance;
    changed.previous = current;
    // A row too short to have a balance cell is widened with empty fields before the cell is set.
    if (row.size() < 3) row.resize(3);
    row[2] = amount_text(balance.balance);
    plan.updated.push_back(std::move(changed));
  }
  // Added balances are not among the rows read, so kept is the number of rows read less the number
  // rewritten.
  plan.kept = rows.size() - plan.updated.size();
  plan.exists = has_metadata(accounts_file);
  plan.path = text::path_text(accounts_file);

  if (write && (!plan.updated.empty() || !plan.added.empty())) {
    std::vector<Record> records;
    records.reserve(rows.size() + plan.added.size() + 1);
    records.push_back(kAccountsHeader);
    for (Record& row : rows) records.push_back(std::move(row));
    for (const AccountBalance& balance : plan.added) {
      Record row = {std::to_string(odk_id("account:" + text::to_lower(balance.name))), balance.name,
                    amount_text(balance.balance)};
      // New account rows are padded with empty fields to nine.
      row.resize(9);
      records.push_back(std::move(row));
    }
    ODK_TRY(write_data_file(accounts_file, records, batch));
  }
  return plan;
}

}  // namespace odk::ledger
