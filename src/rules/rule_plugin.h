// The rule-plugin record: ordered rules that classify stored rows and tags that mark assets and
// liabilities, read from a plugin's YAML text, and its JSON form for the rule editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/library_info.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::rules {

// What a matched row becomes. Income and expense apply to transaction rows, asset and liability to
// balance rows, ignore to both.
enum class Kind { kIncome, kExpense, kAsset, kLiability, kIgnore };
enum class Direction { kAny, kIn, kOut };
enum class MonthShift { kNext, kPrevious };

inline constexpr std::string_view kKindWords[] = {"income", "expense", "asset", "liability",
                                                  "ignore"};
inline constexpr std::string_view kDirectionWords[] = {"any", "in", "out"};
inline constexpr std::string_view kMonthShiftWords[] = {"next", "previous"};

std::string_view kind_word(Kind kind);
std::optional<Kind> kind_from_word(std::string_view word);
std::string_view direction_word(Direction direction);
std::string_view month_shift_word(MonthShift shift);

// Conditions of a rule; every condition given must hold.
struct Match {
  std::optional<std::string> description;  // a pattern searched in the row's description
  Direction direction = Direction::kAny;
  std::optional<double> amount_min;  // compared with the amount without its sign
  std::optional<double> amount_max;
  std::optional<uint32_t> day_min;  // day of the month of the row's date
  std::optional<uint32_t> day_max;
};

struct Rule {
  Kind kind = Kind::kIgnore;
  std::optional<std::string> type;
  std::string category;
  std::optional<std::string> subcategory;
  std::optional<std::string> description;  // shown instead of the statement's own description
  std::optional<bool> is_emergency_fund;   // read, but only tags may set it
  std::optional<std::string> goal;         // read, but only tags may set it
  std::optional<MonthShift> month;
  Match match;
};

// Conditions of a tag; every condition given must hold.
struct TagMatch {
  std::optional<std::string> description;  // pattern on the row's description
  std::optional<std::string> category;     // pattern on the category the rules gave
  std::optional<std::string> subcategory;  // pattern on the subcategory the rules gave
  std::optional<std::string> parser;       // parser-plugin file name, compared exactly
};

struct Tag {
  std::optional<bool> is_emergency_fund;
  std::optional<std::string> goal;
  std::optional<std::string> account;
  TagMatch match;
};

struct AppliesTo {
  std::vector<std::string> parsers;  // empty: rows of every parser plugin
};

struct RulePlugin {
  std::string name;
  std::string description;
  uint32_t version = 1;
  int64_t priority = 100;
  AppliesTo applies_to;
  std::vector<Rule> rules;
  std::vector<Tag> tags;
  std::optional<plugin::LibraryInfo> library;
};

// Keys of each block in their canonical order (the order of "expected one of" messages).
inline constexpr std::string_view kPluginKeys[] = {
    "name", "description", "version", "priority", "appliesTo", "rules", "tags", "library"};
inline constexpr std::string_view kAppliesToKeys[] = {"parsers"};
inline constexpr std::string_view kRuleKeys[] = {"kind",        "type",        "category",
                                                 "subcategory", "description", "isEmergencyFund",
                                                 "goal",        "month",       "match"};
inline constexpr std::string_view kMatchKeys[] = {"description", "direction", "amountMin",
                                                  "amountMax",   "dayMin",    "dayMax"};
inline constexpr std::string_view kTagKeys[] = {"isEmergencyFund", "goal", "account", "match"};
inline constexpr std::string_view kTagMatchKeys[] = {"description", "category", "subcategory",
                                                     "parser"};

// Reads one rule-plugin file. Checks only the shape (keys, kinds of values, enumeration words,
// integer ranges); whether the values make sense is decided by compilation. A leading byte-order
// mark is skipped. The error is the YAML reader's (YamlRead), whose detail() is the message with
// its line and column.
Result<RulePlugin> parse(std::string_view text);

// The compact JSON object of the rule editor, keys in canonical order. Rules leave out
// isEmergencyFund and goal when unset; tags always carry both (null when unset); every other
// optional value is null; infinite and NaN amounts are null.
Json to_json(const RulePlugin& plugin);

}  // namespace odk::rules
