// Reading, validation and month expansion of the manual-items file.
#include "manual/manual_items.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "util/text.h"
#include "util/yaml.h"

namespace odk::manual {
namespace {

// Every mapping in this file is read with this same policy for unknown keys.
constexpr auto kPlain = yaml::UnknownKeys::kRejectPlain;

// read_variant answers the index of the matching word in rules::kKindWords, and that index is cast
// to Kind, so the order of the words must match the order of the enum.
Result<rules::Kind> read_kind(const yaml::Node& node) {
  ODK_ASSIGN_OR_RETURN(size_t index, yaml::read_variant(node, rules::kKindWords, "enum Kind",
                                                        record::Quoting::kPlain));
  return static_cast<rules::Kind>(index);
}

// `from` is read as any text; check_item tests later whether it is a month key.
Result<Change> read_change(const yaml::Node& node) {
  yaml::Record r(node, "struct Change", kChangeKeys, kPlain);
  Change change;
  change.from = r.required("from", yaml::read_text);
  change.amount = r.optional("amount", yaml::read_f64);
  change.increment = r.optional("increment", yaml::read_f64);
  ODK_TRY(r.finish());
  return change;
}

// A null node is rejected here, and its error names the missing `name`.
Result<Item> read_item(const yaml::Node& node) {
  // A bare `-` reads as an empty mapping, which then lacks its name.
  if (node.is_null()) return yaml::error_at(node, record::missing_field("name"));
  yaml::Record r(node, "struct Item", kItemKeys, kPlain);
  Item item;
  item.name = r.required("name", yaml::read_text);
  item.kind = r.required("kind", read_kind);
  item.type = r.optional("type", yaml::read_text);
  item.category = r.required("category", yaml::read_text);
  item.subcategory = r.optional("subcategory", yaml::read_text);
  item.start = r.required("start", yaml::read_text);
  item.end = r.optional("end", yaml::read_text);
  item.amount = r.required("amount", yaml::read_f64);
  // A missing increment is 0, so the amount stays flat after the first month.
  item.increment = r.value_or("increment", 0.0, yaml::read_f64);
  // A missing `changes` key gives an empty list.
  item.changes = r.value_or("changes", std::vector<Change>(), yaml::list_reader(read_change));
  ODK_TRY(r.finish());
  return item;
}

Result<std::vector<Item>> read_items(std::string_view text) {
  // allow_empty lets an empty or comment-only text parse to a null root, which gives no items.
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text, {.allow_empty = true}));
  if (root.is_null()) return std::vector<Item>();
  yaml::Record r(root, "struct ManualItems", kRootKeys, kPlain);
  // A missing `items` key gives an empty list, just as a null root does.
  auto items = r.value_or("items", std::vector<Item>(), yaml::list_reader(read_item));
  ODK_TRY(r.finish());
  return items;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Surrounding spaces and case are ignored: " Rent " and "rent" both give "manual:rent", so they
// count as the same name.
std::string identity_of(std::string_view name) {
  return "manual:" + text::to_lower(text::trim(name));
}

// Problems are appended to `out`, not returned. The type is trimmed before it is compared, so "
// passive " is accepted; a missing type compares as empty, so it fails for income and expenses.
void check_type(const Item& item, const std::string& label, Problems& out) {
  const std::string type = item.type ? trimmed(*item.type) : std::string();
  switch (item.kind) {
    case rules::Kind::kIncome:
      if (type != "active" && type != "passive")
        out.push_back(fmt::format("{}.type: active or passive for income", label));
      break;
    case rules::Kind::kExpense:
      if (type != "essential" && type != "non-essential")
        out.push_back(fmt::format("{}.type: essential or non-essential for expenses", label));
      break;
    case rules::Kind::kAsset:
    case rules::Kind::kLiability:
      if (!type.empty())
        out.push_back(
            fmt::format("{}.type: not used for {}; remove it", label, rules::kind_word(item.kind)));
      break;
    // kIgnore is rejected, so only the four listed kinds pass validation.
    case rules::Kind::kIgnore:
      out.push_back(fmt::format("{}.kind: asset, liability, income or expense", label));
      break;
  }
}

// An absent value counts as finite.
bool finite(const std::optional<double>& value) { return !value || std::isfinite(*value); }

void check_item(const Item& item, size_t position, std::set<std::string>& seen, Problems& out) {
  const std::string name = trimmed(item.name);
  const std::string label = fmt::format("items[{}] ({})", position, name);
  // An empty name skips the duplicate check, so each nameless item gets its own "required"
  // problem.
  if (name.empty()) {
    out.push_back(fmt::format("items[{}]: name is required", position));
  } else if (!seen.insert(identity_of(name)).second) {
    out.push_back(fmt::format("{}: the name is used twice; each item needs its own", label));
  }
  check_type(item, label, out);
  if (text::is_blank(item.category)) out.push_back(fmt::format("{}.category is required", label));
  // start_ok is kept so that an end is compared with start only when both are month keys.
  const bool start_ok = is_month_key(item.start);
  if (!start_ok) out.push_back(fmt::format("{}.start: a month like 2026-04", label));
  if (item.end) {
    if (!is_month_key(*item.end))
      out.push_back(fmt::format("{}.end: a month like 2028-03", label));
    else if (start_ok && *item.end < item.start)
      out.push_back(fmt::format("{}.end is before start", label));
  }
  for (size_t j = 0; j < item.changes.size(); ++j) {
    const Change& change = item.changes[j];
    if (!is_month_key(change.from))
      out.push_back(fmt::format("{}.changes[{}].from: a month like 2027-04", label, j + 1));
    // The finiteness check runs only for a change that sets at least one value.
    if (!change.amount && !change.increment)
      out.push_back(
          fmt::format("{}.changes[{}]: give a new amount and/or increment", label, j + 1));
    // A change's value that is not finite would carry NaN or infinity into every later month.
    else if (!finite(change.amount) || !finite(change.increment))
      out.push_back(
          fmt::format("{}.changes[{}]: amount and increment must be numbers", label, j + 1));
  }
  if (!std::isfinite(item.amount) || !std::isfinite(item.increment))
    out.push_back(fmt::format("{}: amount and increment must be numbers", label));
}

// Values are scaled to cents and rounded with std::round, which rounds halves away from zero:
// 0.125 becomes 12.5, then 13, then 0.13.
double round_cents(double value) { return std::round(value * 100) / 100; }

// Expects a valid month key. Month 12 rolls over into the next year: "2026-12" gives "2027-01".
std::string next_month(std::string_view month) {
  int year = std::stoi(std::string(month.substr(0, 4)));
  int number = std::stoi(std::string(month.substr(5, 2))) + 1;
  if (number > 12) {
    number = 1;
    ++year;
  }
  return fmt::format("{:04}-{:02}", year, number);
}

}  // namespace

// Every position but the dash must be a digit, so "0000-01" passes; the month must lie between 01
// and 12, so "2026-13" fails.
bool is_month_key(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 4 && (text[i] < '0' || text[i] > '9')) return false;
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  return month >= 1 && month <= 12;
}

Parsed parse(std::string_view text) {
  auto items = read_items(text);
  // A reading error becomes the only problem, and validation does not run.
  if (!items.ok()) return Problems{items.error().detail()};
  Problems problems;
  std::set<std::string> seen;
  // Positions start at 1, and `seen` is shared across all items, so a duplicate is found anywhere
  // in the file.
  for (size_t i = 0; i < items->size(); ++i) check_item((*items)[i], i + 1, seen, problems);
  if (!problems.empty()) return problems;
  return std::move(items).value();
}

std::vector<MonthAmount> months(const Item& item, std::string_view limit) {
  std::vector<MonthAmount> out;
  // The end is used only when it comes before `limit`; string order is date order for month keys.
  const std::string_view last = item.end && *item.end < limit ? std::string_view(*item.end) : limit;
  double amount = item.amount;
  double increment = item.increment;
  // A start after `last` means the loop never runs, and the result is empty.
  for (std::string month = item.start; month <= last; month = next_month(month)) {
    const Change* new_amount = nullptr;
    // Every change dated on this month applies, in file order. A later increment overrides an
    // earlier one, and the last change with an amount wins.
    for (const Change& change : item.changes) {
      if (change.from != month) continue;
      if (change.increment) increment = *change.increment;
      if (change.amount) new_amount = &change;
    }
    // The first month keeps the starting amount, and each later month adds the increment, which a
    // change dated that month has already set. With 20000, 5000 and a change in 2027-04 to an
    // increment of 6000, 2027-03 gives 75000 and 2027-04 gives 81000.
    if (!out.empty()) amount += increment;
    // The new amount replaces what the step gave, and later months grow from it. Only the output
    // is rounded; `amount` carries on unrounded.
    if (new_amount) amount = *new_amount->amount;
    out.push_back({month, round_cents(amount)});
    // The month after 9999-12 has no key; stopping there also ends the loop for any limit.
    if (month == "9999-12") break;
  }
  return out;
}

// The identity doubles as the statement's file hash in the store, so renaming an item makes it a
// different statement.
std::string hash_of(const Item& item) { return identity_of(item.name); }

}  // namespace odk::manual
