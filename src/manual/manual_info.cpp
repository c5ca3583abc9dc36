// The manual-items file for the settings screen, and its template.
#include "manual/manual_info.h"

#include <variant>

#include "manual/manual_items.h"
#include "manual/manual_sync.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/plugin_folder.h"

namespace odk::manual {
namespace {

// Every line but the last is a YAML comment, so a freshly written file parses as an empty `items`
// list, with no items and no problems.
constexpr std::string_view kTemplate =
    "# Manual items: amounts that don't arrive by email.\n"
    "# Each item gives one row per month from `start` (to `end`, or up to this month)\n"
    "# on Update data / Sync. Assets and liabilities are balances (net worth);\n"
    "# income and expenses are amounts for the month.\n"
    "#\n"
    "#   name:        shown as the description (each name only once)\n"
    "#   kind:        asset | liability | income | expense\n"
    "#   type:        income: active | passive; expense: essential | non-essential\n"
    "#                (not for assets and liabilities)\n"
    "#   category:    as in Ondrake; subcategory: optional\n"
    "#   start:       first month, e.g. 2026-04; end: optional last month\n"
    "#   amount:      the balance or amount in the first month\n"
    "#   increment:   added every month after that (negative to go down); default 0\n"
    "#   changes:     optional; from a month on, a new amount and/or increment\n"
    "#\n"
    "# Rules don't re-classify these rows; tags in your rule plugins still set the\n"
    "# emergency fund, goal and account (match on the name or category).\n"
    "#\n"
    "# Example (remove the # in front of the lines to use it):\n"
    "#\n"
    "# items:\n"
    "#   - name: Chit fund\n"
    "#     kind: asset\n"
    "#     category: Chit fund\n"
    "#     start: 2026-04\n"
    "#     amount: 20000\n"
    "#     increment: 5000\n"
    "#     changes:\n"
    "#       - { from: 2027-04, increment: 6000 }\n"
    "#   - name: House rent received\n"
    "#     kind: income\n"
    "#     type: passive\n"
    "#     category: Rent\n"
    "#     start: 2026-01\n"
    "#     amount: 15000\n"
    "items: []\n";

// An absent value becomes JSON null, so the key is present either way.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// `current` is the last entry months() yields up to `month`: start 2026-04, amount 20000,
// increment 5000 and month 2026-06 give ("2026-06", 30000).
ItemInfo item_info(const Item& item, std::string_view month) {
  ItemInfo out;
  out.name = std::string(text::trim(item.name));
  out.kind = std::string(rules::kind_word(item.kind));
  out.type = item.type;
  out.category = item.category;
  out.start = item.start;
  out.end = item.end;
  out.amount = item.amount;
  out.increment = item.increment;
  // Only the number of changes is shown, not their months or values.
  out.changes = item.changes.size();
  const std::vector<MonthAmount> amounts = months(item, month);
  // A start after `month` yields no months, so `current` stays unset and appears as null.
  if (!amounts.empty()) out.current = std::make_pair(amounts.back().month, amounts.back().amount);
  return out;
}

}  // namespace

Json to_json(const ManualInfo& info) {
  Json items = Json::array();
  for (const ItemInfo& item : info.items) {
    Json row = Json::object();
    row["name"] = item.name;
    row["kind"] = item.kind;
    row["type"] = optional_text(item.type);
    row["category"] = item.category;
    row["start"] = item.start;
    row["end"] = optional_text(item.end);
    row["amount"] = item.amount;
    row["increment"] = item.increment;
    row["changes"] = item.changes;
    row["current"] =
        item.current ? Json::array({item.current->first, item.current->second}) : Json(nullptr);
    items.push_back(std::move(row));
  }
  Json out = Json::object();
  out["path"] = info.path;
  out["exists"] = info.exists;
  out["items"] = std::move(items);
  out["errors"] = info.errors;
  return out;
}

ManualInfo info(const std::filesystem::path& plugins_dir, std::string_view month) {
  ManualInfo out;
  const std::filesystem::path path = plugins_dir / kFileName;
  out.path = text::path_text(path);
  // When the existence check itself fails, the file is reported as existing.
  out.exists = fs::exists(path).value_or(true);
  auto content = read_file(plugins_dir);
  // A read failure other than a missing file is the only error, and no items are listed.
  if (!content.ok()) {
    out.errors.push_back(content.error().display());
    return out;
  }
  // No content means the file is missing: no items and no errors.
  if (!*content) return out;
  Parsed parsed = parse(**content);
  // Any validation problem replaces the whole list, so a file with one bad item lists none of its
  // items.
  if (auto* problems = std::get_if<Problems>(&parsed)) {
    out.errors = std::move(*problems);
    return out;
  }
  for (const Item& item : std::get<std::vector<Item>>(parsed))
    out.items.push_back(item_info(item, month));
  return out;
}

std::string_view template_text() { return kTemplate; }

Result<std::string> create_file(const std::filesystem::path& plugins_dir) {
  const std::filesystem::path path = plugins_dir / kFileName;
  // A failed existence check is returned as the error, and nothing is written.
  ODK_ASSIGN_OR_RETURN(bool exists, fs::exists(path));
  // An existing file is left as it is, whatever it contains.
  if (exists) return text::path_text(path);
  // The plugins folder is prepared before the template is written into it.
  ODK_TRY(workflow::ensure_dir(plugins_dir));
  ODK_TRY(fs::write_file(path, kTemplate));
  return text::path_text(path);
}

}  // namespace odk::manual
