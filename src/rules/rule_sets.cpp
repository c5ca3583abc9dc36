// Loading rule sets and matching rows. Patterns are compiled once at loading; a combined search of
// every rule pattern tells which rules can match a description, so a row costs one pass over its
// text plus cheap comparisons instead of one search per rule.
#include "rules/rule_sets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "library/plugin_files.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::rules {

struct RuleSets::Index {
  // pattern_of[set][rule]: the rule's position in the combined search, or -1 without a pattern.
  std::vector<std::vector<int>> pattern_of;
  std::optional<regex::RegexSet> prefilter;
};

namespace {

bool set_applies(const CompiledRules& set, std::string_view parser) {
  const auto& parsers = set.plugin.applies_to.parsers;
  return parsers.empty() || std::find(parsers.begin(), parsers.end(), parser) != parsers.end();
}

// The day of the month from the date's 9th and 10th characters; a leading plus sign is accepted.
std::optional<uint32_t> day_of(std::string_view date) {
  if (date.size() < 10) return std::nullopt;
  std::string_view day = date.substr(8, 2);
  if (day[0] == '+') day.remove_prefix(1);
  uint32_t value = 0;
  for (char c : day) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// Every condition of a rule except its pattern.
bool plain_conditions_hold(const CompiledRule& rule, const RuleTx& row) {
  const bool balance = row.row_type == parse::RowType::kBalance;
  switch (rule.kind) {
    case Kind::kIncome:
    case Kind::kExpense:
      if (balance) return false;
      break;
    case Kind::kAsset:
    case Kind::kLiability:
      if (!balance) return false;
      break;
    case Kind::kIgnore:
      break;
  }
  if (rule.direction == Direction::kIn && !(row.amount > 0)) return false;
  if (rule.direction == Direction::kOut && !(row.amount < 0)) return false;
  const double size = std::fabs(row.amount);
  if (rule.amount_min && !(size >= *rule.amount_min)) return false;
  if (rule.amount_max && !(size <= *rule.amount_max)) return false;
  if (rule.day_min || rule.day_max) {
    const auto day = day_of(row.date);
    if (!day) return false;
    if (rule.day_min && *day < *rule.day_min) return false;
    if (rule.day_max && *day > *rule.day_max) return false;
  }
  return true;
}

bool searches(const std::optional<regex::Regex>& pattern, std::string_view text) {
  return !pattern || pattern->is_match(text);
}

}  // namespace

void sort(std::vector<CompiledRules>& sets) {
  std::stable_sort(sets.begin(), sets.end(), [](const CompiledRules& a, const CompiledRules& b) {
    if (a.plugin.priority != b.plugin.priority) return a.plugin.priority < b.plugin.priority;
    return a.id < b.id;
  });
}

RuleSets::RuleSets(std::vector<CompiledRules> sets) : sets_(std::move(sets)) {
  sort(sets_);
  auto index = std::make_shared<Index>();
  std::vector<const regex::Regex*> patterns;
  for (const CompiledRules& set : sets_) {
    std::vector<int>& positions = index->pattern_of.emplace_back();
    for (const CompiledRule& rule : set.rules) {
      if (rule.pattern) {
        positions.push_back(static_cast<int>(patterns.size()));
        patterns.push_back(&*rule.pattern);
      } else {
        positions.push_back(-1);
      }
    }
  }
  // Without a combined search every pattern is still searched on its own.
  index->prefilter = regex::RegexSet::build(patterns);
  index_ = std::move(index);
}

LoadedRuleSets load_rule_sets(const std::filesystem::path& plugins_dir,
                              const std::optional<EditedPlugin>& edited) {
  LoadedRuleSets out;
  std::vector<CompiledRules> sets;
  bool edited_used = false;
  auto add = [&](const std::string& name, std::string_view text) {
    auto compiled = compile_yaml(name, text);
    if (auto* problems = std::get_if<Problems>(&compiled)) {
      out.warnings.push_back(fmt::format("{}: {} problem(s), skipped", name, problems->size()));
    } else {
      sets.push_back(std::move(std::get<CompiledRules>(compiled)));
    }
  };

  std::error_code ec;
  std::filesystem::directory_iterator it(plugins_dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = text::path_text(it->path().filename());
    if (library::plugin_kind_of(name) != library::PluginKind::kRule) continue;
    if (edited && edited->file_name == it->path().filename().native()) {
      edited_used = true;
      add(name, edited->text);
      continue;
    }
    auto content = fs::read_file(it->path());
    // A file that cannot be read, or is not UTF-8, fails to compile like a broken one.
    const bool usable = content.ok() && text::is_valid_utf8(*content);
    add(name, usable ? std::string_view(*content) : std::string_view());
  }
  if (edited && !edited_used) add(edited->file_name, edited->text);

  out.sets = RuleSets(std::move(sets));
  return out;
}

std::optional<Categorised> categorise(const RuleSets& sets, const RuleTx& row) {
  const RuleSets::Index* index = sets.index_.get();
  std::optional<std::vector<int>> hits;
  bool searched = false;

  for (size_t s = 0; s < sets.sets_.size(); ++s) {
    const CompiledRules& set = sets.sets_[s];
    if (!set_applies(set, row.parser)) continue;
    for (size_t r = 0; r < set.rules.size(); ++r) {
      const CompiledRule& rule = set.rules[r];
      if (!plain_conditions_hold(rule, row)) continue;
      if (rule.pattern) {
        if (!searched && index && index->prefilter) {
          hits = index->prefilter->matching(row.description);
          searched = true;
        }
        const bool found =
            hits ? std::binary_search(hits->begin(), hits->end(), index->pattern_of[s][r])
                 : rule.pattern->is_match(row.description);
        if (!found) continue;
      }
      Categorised c;
      c.rule = fmt::format("{}#{}", set.id, r + 1);
      c.kind = rule.kind;
      c.type = rule.type;
      c.category = rule.category;
      c.subcategory = rule.subcategory;
      c.description = rule.description;
      c.month_shift = rule.month_shift;
      apply_tags(sets, row, c, false);
      return c;
    }
  }
  return std::nullopt;
}

void apply_tags(const RuleSets& sets, const RuleTx& row, Categorised& c, bool every_set_applies) {
  const bool asset = c.kind == Kind::kAsset;
  if (!asset && c.kind != Kind::kLiability) {
    c.is_emergency_fund = false;
    c.goal.reset();
    c.account.reset();
    return;
  }
  std::optional<bool> flag;
  std::optional<std::string> goal;
  std::optional<std::string> account;
  auto complete = [&] { return account && (!asset || (flag && goal)); };
  const std::string category = c.category.value_or("");
  const std::string subcategory = c.subcategory.value_or("");

  for (const CompiledRules& set : sets.sets()) {
    if (complete()) break;
    if (!every_set_applies && !set_applies(set, row.parser)) continue;
    for (size_t t = 0; t < set.tags.size() && !complete(); ++t) {
      const CompiledTag& tag = set.tags[t];
      if (tag.parser && *tag.parser != row.parser) continue;
      if (!searches(tag.description_pattern, row.description) ||
          !searches(tag.category_pattern, category) ||
          !searches(tag.subcategory_pattern, subcategory))
        continue;
      bool set_something = false;
      if (asset && !flag && tag.is_emergency_fund) {
        flag = tag.is_emergency_fund;
        set_something = true;
      }
      if (asset && !goal && tag.goal) {
        goal = tag.goal;
        set_something = true;
      }
      if (!account && tag.account) {
        account = tag.account;
        set_something = true;
      }
      if (set_something) c.tags.push_back(fmt::format("{} tag#{}", set.id, t + 1));
    }
  }
  c.is_emergency_fund = flag.value_or(false);
  c.goal = std::move(goal);
  c.account = std::move(account);
}

}  // namespace odk::rules
