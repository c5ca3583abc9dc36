// The manual-items file: recurring amounts that never arrive by e-mail (a rent received, a savings
// scheme that grows each month, a shrinking debt), read and validated with every problem named,
// expanded into one amount per month, and identified by their names. Pure functions: no file, no
// state, no store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rules/rule_plugin.h"

namespace odk::manual {

// From the month `from` on, a new amount and/or a new increment.
struct Change {
  std::string from;
  std::optional<double> amount;
  std::optional<double> increment;
  bool operator==(const Change&) const = default;
};

// One entry of `items`, every value as written in the file (untrimmed).
struct Item {
  std::string name;
  rules::Kind kind = rules::Kind::kIncome;
  std::optional<std::string> type;
  std::string category;
  std::optional<std::string> subcategory;
  std::string start;               // month key
  std::optional<std::string> end;  // month key, inclusive
  double amount = 0;               // amount (income, expense) or balance (asset, liability)
  double increment = 0;            // added at each month after the first
  std::vector<Change> changes;
  bool operator==(const Item&) const = default;
};

// Keys of each mapping in declaration order (the order of "expected one of" messages).
inline constexpr std::string_view kRootKeys[] = {"items"};
inline constexpr std::string_view kItemKeys[] = {"name",        "kind",   "type", "category",
                                                 "subcategory", "start",  "end",  "amount",
                                                 "increment",   "changes"};
inline constexpr std::string_view kChangeKeys[] = {"from", "amount", "increment"};

// The items, or the problems (at least one); never both.
using Problems = std::vector<std::string>;
using Parsed = std::variant<std::vector<Item>, Problems>;

// Reads the file's text and validates every item. A reading error (unknown or repeated key,
// missing required key, a value of the wrong form, a second document) is the one problem, the YAML
// reader's message with its line and column. Otherwise every validation problem of every item, in
// file order, each beginning with the item's place ("items[2] (rent).type: …"). An empty text, a
// text of comments, a null root and a null `items` give no items.
Parsed parse(std::string_view text);

// Seven characters: four ASCII digits, "-", and a month 01 to 12.
bool is_month_key(std::string_view text);

struct MonthAmount {
  std::string month;  // YYYY-MM
  double amount = 0;  // rounded to cents, halves away from zero
  bool operator==(const MonthAmount&) const = default;
};

// One amount per month of a valid item, from its start to the earlier of its end and `limit`
// (both inclusive), in month order; empty when the start lies after that. Changes dated on a
// produced month apply there (a new increment already to that month's step, a new amount in place
// of what the step gave); other changes have no effect. Stops after 9999-12.
std::vector<MonthAmount> months(const Item& item, std::string_view limit);

// The item's identity: "manual:" and its name trimmed and lower-cased. It stands where a file
// hash stands for the statements of manual items, and never looks like one.
std::string hash_of(const Item& item);

}  // namespace odk::manual
