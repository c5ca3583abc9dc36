// The checks of a rule plugin, in the order its author reads them.
#include "rules/rule_compile.h"

#include <fmt/format.h>

#include "util/text.h"

namespace odk::rules {
namespace {

// The trimmed text, or none when it is absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  // An absent text and a blank one give the same result: none.
  if (!value) return std::nullopt;
  std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Used only in messages and only for income or expense; any other kind gets the expense wording.
std::string_view types_of(Kind kind) {
  return kind == Kind::kIncome ? "active | passive" : "essential | non-essential";
}

bool valid_type(Kind kind, std::string_view type) {
  // Compared after compile_rule has lower-cased the type, so "Active" is accepted.
  if (kind == Kind::kIncome) return type == "active" || type == "passive";
  return type == "essential" || type == "non-essential";
}

// Compiles a pattern when one is given; a failure becomes "{label}: invalid regex: {error}".
std::optional<regex::Regex> compile_pattern(const std::optional<std::string>& pattern,
                                            const std::string& label, Problems& problems) {
  if (!pattern) return std::nullopt;
  // Goes through the shared kept forms, so the same pattern text across plugins and loadings is
  // compiled once. Errors are labelled like "rules[2].match.description".
  auto compiled = kept_patterns().forms.compile(*pattern);
  if (!compiled.ok()) {
    problems.push_back(fmt::format("{}: invalid regex: {}", label, compiled.error().display()));
    return std::nullopt;
  }
  return std::move(compiled).value();
}

// Keeps going after each problem, so every problem of the rule is collected. The returned rule is
// used only when the plugin as a whole has no problems.
CompiledRule compile_rule(const Rule& rule, const std::string& label, Problems& problems) {
  const std::string_view kind = kind_word(rule.kind);
  const bool income_or_expense = rule.kind == Kind::kIncome || rule.kind == Kind::kExpense;
  CompiledRule out;
  out.kind = rule.kind;

  // Lower-cased before any test, so the messages quote the lower-cased type. The branches below
  // report at most one type problem per rule.
  if (auto type = trimmed(rule.type)) out.type = text::to_lower(*type);
  if (out.type && !income_or_expense) {
    problems.push_back(fmt::format("{}.type: not used with kind: {}; remove it", label, kind));
  } else if (income_or_expense && out.type && !valid_type(rule.kind, *out.type)) {
    problems.push_back(fmt::format("{}.type: '{}' isn't valid for kind: {} ({})", label, *out.type,
                                   kind, types_of(rule.kind)));
  } else if (income_or_expense && !out.type) {
    problems.push_back(
        fmt::format("{}.type: required for kind: {} ({})", label, kind, types_of(rule.kind)));
  }

  out.category = trimmed(rule.category);
  // Only an ignore rule may leave the category out.
  if (rule.kind != Kind::kIgnore && !out.category)
    problems.push_back(fmt::format("{}.category: required for kind: {}", label, kind));

  // These fields can be read on a rule but are always refused here; they belong to tags.
  if (rule.is_emergency_fund)
    problems.push_back(
        fmt::format("{}.isEmergencyFund: set it in a tag (tags:), not in a rule", label));
  if (rule.goal)
    problems.push_back(fmt::format("{}.goal: set it in a tag (tags:), not in a rule", label));

  // A description that is given but blank is reported as empty. A non-blank one on an ignore rule
  // is reported as unused.
  if (rule.description) {
    out.description = trimmed(rule.description);
    if (!out.description) {
      problems.push_back(
          fmt::format("{}.description: empty; write the text to show or remove it", label));
    } else if (rule.kind == Kind::kIgnore) {
      problems.push_back(
          fmt::format("{}.description: not used with kind: ignore; remove it", label));
    }
  }

  const Match& m = rule.match;
  out.pattern = compile_pattern(m.description, label + ".match.description", problems);
  out.direction = m.direction;
  out.amount_min = m.amount_min;
  out.amount_max = m.amount_max;
  // Compared only when both bounds are given.
  if (m.amount_min && m.amount_max && *m.amount_min > *m.amount_max)
    problems.push_back(fmt::format("{}.match: amountMin is larger than amountMax", label));

  out.day_min = m.day_min;
  out.day_max = m.day_max;
  // Pairs each key name with its value so both fields get the same message. 0 and 32 are reported,
  // and the order of the two bounds is checked separately below.
  for (auto [key, day] : {std::pair{"dayMin", m.day_min}, std::pair{"dayMax", m.day_max}}) {
    if (day && (*day < 1 || *day > 31))
      problems.push_back(fmt::format("{}.match.{}: a day of the month, 1 to 31", label, key));
  }
  if (m.day_min && m.day_max && *m.day_min > *m.day_max)
    problems.push_back(fmt::format("{}.match: dayMin is larger than dayMax", label));

  if (rule.month) {
    if (!income_or_expense)
      problems.push_back(
          fmt::format("{}.month: only for kind: income or expense; remove it", label));
    // kNext gives +1 and any other shift gives -1. The shift is set even when the month is
    // refused, because a rule with problems is discarded anyway.
    out.month_shift = *rule.month == MonthShift::kNext ? 1 : -1;
  }
  out.subcategory = trimmed(rule.subcategory);
  return out;
}

CompiledTag compile_tag(const Tag& tag, const std::string& label, Problems& problems) {
  CompiledTag out;
  out.is_emergency_fund = tag.is_emergency_fund;
  // A given but blank goal counts as set for the check below, so "goal: ''" reports the empty
  // goal, not the missing fields.
  if (tag.goal) {
    out.goal = trimmed(tag.goal);
    if (!out.goal)
      problems.push_back(
          fmt::format("{}.goal: empty; give the Ondrake goal's name or remove it", label));
  }
  if (!tag.account && !tag.goal && !tag.is_emergency_fund) {
    problems.push_back(fmt::format("{}: set isEmergencyFund, goal and/or account", label));
  } else if (tag.account) {
    out.account = trimmed(tag.account);
    if (!out.account)
      problems.push_back(
          fmt::format("{}.account: empty; give the Ondrake account's name or remove it", label));
  }
  out.description_pattern =
      compile_pattern(tag.match.description, label + ".match.description", problems);
  out.category_pattern = compile_pattern(tag.match.category, label + ".match.category", problems);
  out.subcategory_pattern =
      compile_pattern(tag.match.subcategory, label + ".match.subcategory", problems);
  // The parser name is only trimmed, not checked against any file.
  out.parser = trimmed(tag.match.parser);
  return out;
}

}  // namespace

RuleCompilation compile(std::string file_name, RulePlugin plugin) {
  Problems problems;
  // Library problems come first, then the plugin's name, then the rules and the tags in file
  // order, with 1-based labels such as "rules[1]" and "tags[3]".
  if (plugin.library) problems = plugin::check(*plugin.library);
  if (text::is_blank(plugin.name)) problems.push_back("name: required");
  if (plugin.rules.empty() && plugin.tags.empty())
    problems.push_back("rules: add at least one rule (or a tag under tags:)");

  CompiledRules set;
  set.rules.reserve(plugin.rules.size());
  for (size_t i = 0; i < plugin.rules.size(); ++i)
    set.rules.push_back(compile_rule(plugin.rules[i], fmt::format("rules[{}]", i + 1), problems));
  set.tags.reserve(plugin.tags.size());
  for (size_t i = 0; i < plugin.tags.size(); ++i)
    set.tags.push_back(compile_tag(plugin.tags[i], fmt::format("tags[{}]", i + 1), problems));

  // Any problem means no rule set at all. The id and the plugin are moved in only on success.
  if (!problems.empty()) return problems;
  set.id = std::move(file_name);
  set.plugin = std::move(plugin);
  return set;
}

RuleCompilation compile_yaml(std::string file_name, std::string_view text) {
  auto plugin = parse(text);
  // A reading error is the single problem, and no checks run.
  if (!plugin.ok()) return Problems{plugin.error().detail()};
  return compile(std::move(file_name), std::move(plugin).value());
}

KeptPatterns& kept_patterns() {
  // A function-local static, created on the first call and kept for the rest of the run.
  static KeptPatterns kept;
  return kept;
}

void forget_kept_patterns() {
  // drop_unheld keeps the compiled forms that loaded rules still hold, so those rules stay usable.
  kept_patterns().forms.drop_unheld();
  kept_patterns().prefilters.clear();
}

}  // namespace odk::rules
