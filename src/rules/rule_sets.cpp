// Loading rule sets and matching rows. Patterns are compiled once at loading; a prefilter over the
// literal pieces of every rule pattern tells which rules can match a description, so a row costs
// one pass over its text plus the rules it really has a chance with, not one search per rule.
#include "rules/rule_sets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pattern/prefilter.h"
#include "plugin/plugin_files.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/locked.h"
#include "util/text.h"

namespace odk::rules {

struct RuleSets::Index {
  struct Place {
    uint32_t set;
    uint32_t rule;
  };
  std::vector<Place> rule_at;          // every rule in matching order
  std::vector<std::string> label;      // position in rule_at -> the rule's label
  std::vector<uint32_t> first_of_set;  // set -> position in rule_at of its first rule
  std::vector<uint32_t> patterned;     // prefilter position -> position in rule_at
  std::vector<uint32_t> unpatterned;   // positions in rule_at of the rules without a pattern
  regex::Prefilter prefilter;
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
    case Kind::kIgnore: break;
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

bool rule_matches(const CompiledRule& rule, const RuleTx& row) {
  return plain_conditions_hold(rule, row) && searches(rule.pattern, row.description);
}

Categorised classified_by(const RuleSets& sets, const std::string& label, const CompiledRule& rule,
                          const RuleTx& row) {
  Categorised c;
  c.rule = label;
  c.kind = rule.kind;
  c.type = rule.type;
  c.category = rule.category;
  c.subcategory = rule.subcategory;
  c.description = rule.description;
  c.month_shift = rule.month_shift;
  apply_tags(sets, row, c, false);
  return c;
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
  for (size_t s = 0; s < sets_.size(); ++s) {
    index->first_of_set.push_back(static_cast<uint32_t>(index->rule_at.size()));
    for (size_t r = 0; r < sets_[s].rules.size(); ++r) {
      const auto at = static_cast<uint32_t>(index->rule_at.size());
      index->rule_at.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(r)});
      index->label.push_back(fmt::format("{}#{}", sets_[s].id, r + 1));
      if (const auto& pattern = sets_[s].rules[r].pattern) {
        index->patterned.push_back(at);
        patterns.push_back(&*pattern);
      } else {
        index->unpatterned.push_back(at);
      }
    }
  }
  index->prefilter = kept_patterns().prefilters.prefilter(patterns);
  index_ = std::move(index);
}

namespace {

// One rule file as the loading found it: its name, its text (empty when unreadable or not UTF-8),
// and the edited plugin's compilation when the caller had it.
struct RuleFile {
  std::string name;
  std::string text;
  const std::optional<RuleCompilation>* compiled = nullptr;
};

LoadedRuleSets compile_files(const std::vector<RuleFile>& files) {
  LoadedRuleSets out;
  std::vector<CompiledRules> sets;
  for (const RuleFile& file : files) {
    RuleCompilation compiled =
        file.compiled && *file.compiled ? **file.compiled : compile_yaml(file.name, file.text);
    if (auto* problems = std::get_if<Problems>(&compiled)) {
      out.warnings.push_back(
          fmt::format("{}: {} problem(s), skipped", file.name, problems->size()));
    } else {
      sets.push_back(std::move(std::get<CompiledRules>(compiled)));
    }
  }
  out.sets = RuleSets(std::move(sets));
  return out;
}

// The loadings of the last few folder contents, by the names and texts of their files: a folder
// whose rule files are unchanged is not compiled again, and any changed byte is a new key.
constexpr size_t kKeptLoadings = 4;
struct KeptLoading {
  std::string key;
  std::shared_ptr<const LoadedRuleSets> loaded;
};
Locked<std::vector<KeptLoading>> kept_loadings;

std::string key_of(const std::vector<RuleFile>& files) {
  std::string key;
  for (const RuleFile& file : files) {
    key += file.name;
    key += '\0';
    key += hash::sha256_hex(file.text);
    key += '\0';
  }
  return key;
}

}  // namespace

LoadedRuleSets load_rule_sets(const std::filesystem::path& plugins_dir,
                              const std::optional<EditedPlugin>& edited) {
  std::vector<RuleFile> files;
  bool edited_used = false;
  std::error_code ec;
  std::filesystem::directory_iterator it(plugins_dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = text::path_text(it->path().filename());
    if (plugin::plugin_kind_of(name) != plugin::PluginKind::kRule) continue;
    if (edited && edited->file_name == it->path().filename().native()) {
      edited_used = true;
      files.push_back({name, edited->text, &edited->compiled});
      continue;
    }
    auto content = plugin::read_plugin_file(it->path());
    // A file that cannot be read, is too large, or is not UTF-8, fails to compile like a broken
    // one.
    const bool usable = content.ok() && text::is_valid_utf8(*content);
    files.push_back({name, usable ? std::move(*content) : std::string()});
  }
  if (edited && !edited_used) files.push_back({edited->file_name, edited->text, &edited->compiled});

  const std::string key = key_of(files);
  {
    auto kept = kept_loadings.lock();
    for (const KeptLoading& one : *kept)
      if (one.key == key) return *one.loaded;
  }
  auto loaded = std::make_shared<const LoadedRuleSets>(compile_files(files));
  auto kept = kept_loadings.lock();
  kept->insert(kept->begin(), {key, loaded});
  if (kept->size() > kKeptLoadings) kept->pop_back();
  return *loaded;
}

std::optional<RuleMatch> first_match(const RuleSets& sets, const RuleTx& row) {
  if (!sets.index_) return std::nullopt;  // no sets
  const RuleSets::Index& index = *sets.index_;
  // The rules that can match, in matching order: those without a pattern, merged with those whose
  // pattern the prefilter lets through. Positions in both lists ascend with the rule order.
  thread_local std::vector<int> passed;
  index.prefilter.candidates(row.description, passed);
  auto next_passed = passed.begin();
  auto next_plain = index.unpatterned.begin();
  uint32_t checked_set = UINT32_MAX;
  bool set_ok = false;
  while (next_passed != passed.end() || next_plain != index.unpatterned.end()) {
    uint32_t at;
    if (next_plain == index.unpatterned.end() ||
        (next_passed != passed.end() &&
         index.patterned[static_cast<size_t>(*next_passed)] < *next_plain)) {
      at = index.patterned[static_cast<size_t>(*next_passed++)];
    } else {
      at = *next_plain++;
    }
    const auto [s, r] = index.rule_at[at];
    const CompiledRules& set = sets.sets_[s];
    if (s != checked_set) {
      checked_set = s;
      set_ok = set_applies(set, row.parser);
    }
    if (set_ok && rule_matches(set.rules[r], row))
      return RuleMatch{at, &set.rules[r], &index.label[at]};
  }
  return std::nullopt;
}

size_t rule_count(const RuleSets& sets) { return sets.index_ ? sets.index_->rule_at.size() : 0; }

const std::string& rule_label(const RuleSets& sets, size_t position) {
  return sets.index_->label[position];
}

Categorised classification(const RuleSets& sets, const RuleMatch& match, const RuleTx& row) {
  return classified_by(sets, *match.label, *match.rule, row);
}

std::optional<Categorised> categorise(const RuleSets& sets, const RuleTx& row) {
  const std::optional<RuleMatch> match = first_match(sets, row);
  if (!match) return std::nullopt;
  return classification(sets, *match, row);
}

std::optional<Categorised> categorise_in_order(const RuleSets& sets, const RuleTx& row) {
  for (size_t s = 0; s < sets.sets().size(); ++s) {
    const CompiledRules& set = sets.sets()[s];
    if (!set_applies(set, row.parser)) continue;
    for (size_t r = 0; r < set.rules.size(); ++r)
      if (rule_matches(set.rules[r], row))
        return classified_by(sets, sets.index_->label[sets.index_->first_of_set[s] + r],
                             set.rules[r], row);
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
