// Rule preview and rule application.
#include "workflow/rule_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "config/resolved_settings.h"
#include "plugin/plugin_files.h"
#include "rules/rule_compile.h"
#include "rules/rule_sets.h"
#include "store/backups.h"
#include "store/existing_db.h"
#include "store/statements.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

using OptText = std::optional<std::string>;
// kind, type, category, subcategory.
using Class = std::tuple<OptText, OptText, OptText, OptText>;

Json optional_json(const OptText& value) { return value ? Json(*value) : Json(nullptr); }

Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

Json counts_json(const std::map<std::string, uint64_t>& counts) {
  Json out = Json::object();
  for (const auto& [label, count] : counts) out[label] = count;
  return out;
}

template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(Json(item));
  return out;
}

int kind_rank(const OptText& kind) {
  if (!kind) return 5;
  for (int i = 0; i < 5; ++i)
    if (*kind == rules::kind_word(static_cast<rules::Kind>(i))) return i;
  return 5;
}

// A class as the rows and the rules hold it, without copies.
using TextView = std::optional<std::string_view>;
using ClassView = std::tuple<TextView, TextView, TextView, TextView>;

TextView view(const OptText& text) { return text ? TextView(*text) : std::nullopt; }
OptText owned(const TextView& text) { return text ? OptText(*text) : std::nullopt; }

ClassView view(const Class& value) {
  return {view(std::get<0>(value)), view(std::get<1>(value)), view(std::get<2>(value)),
          view(std::get<3>(value))};
}

// Orders the buckets by their key, and finds one by a view of its key.
struct ClassOrder {
  using is_transparent = void;
  static const ClassView& as_view(const ClassView& value) { return value; }
  static ClassView as_view(const Class& value) { return view(value); }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return as_view(a) < as_view(b);
  }
};

std::string described(const std::optional<ClassView>& value, std::string_view month,
                      std::string_view own_month) {
  std::string out = value ? class_text(*std::get<0>(*value), owned(std::get<1>(*value)),
                                       owned(std::get<2>(*value)), owned(std::get<3>(*value)))
                          : std::string("uncategorised");
  if (month != own_month) out += " \u00b7 in " + std::string(month);
  return out;
}

std::vector<std::string> rule_file_names(const rules::RuleSets& sets) {
  std::vector<std::string> out;
  for (const rules::CompiledRules& set : sets.sets()) out.push_back(set.id);
  return out;
}

}  // namespace

void to_json(Json& out, const CategoryTotal& total) {
  out = Json::object();
  out["kind"] = optional_json(total.kind);
  out["type"] = optional_json(total.type);
  out["category"] = optional_json(total.category);
  out["subcategory"] = optional_json(total.subcategory);
  out["count"] = total.count;
  out["moneyIn"] = total.money_in;
  out["moneyOut"] = total.money_out;
  out["balance"] = total.balance;
}

void to_json(Json& out, const RulePreviewTx& row) {
  out = Json::object();
  out["rowType"] = parse::row_type_word(row.row_type);
  out["date"] = row.date;
  out["description"] = row.description;
  out["amount"] = row.amount;
  out["statement"] = row.statement;
  out["kind"] = optional_json(row.kind);
  out["type"] = optional_json(row.type);
  out["category"] = optional_json(row.category);
  out["subcategory"] = optional_json(row.subcategory);
  out["isEmergencyFund"] = row.is_emergency_fund;
  out["goal"] = optional_json(row.goal);
  out["account"] = optional_json(row.account);
  out["display"] = optional_json(row.display);
  out["rule"] = optional_json(row.rule);
  out["tags"] = texts_json(row.tags);
  out["month"] = row.month;
}

void to_json(Json& out, const ChangedRow& row) {
  out = Json::object();
  out["date"] = row.date;
  out["description"] = row.description;
  out["amount"] = row.amount;
  out["before"] = row.before;
  out["after"] = row.after;
}

void to_json(Json& out, const RulePreview& preview) {
  out = Json::object();
  out["errors"] = texts_json(preview.errors);
  out["otherProblems"] = texts_json(preview.other_problems);
  out["ruleFiles"] = texts_json(preview.rule_files);
  out["databaseMissing"] = preview.database_missing;
  out["total"] = preview.total;
  out["categorised"] = preview.categorised;
  out["income"] = preview.income;
  out["expense"] = preview.expense;
  out["ignored"] = preview.ignored;
  out["networth"] = preview.networth;
  out["categories"] = list_json(preview.categories);
  out["rows"] = list_json(preview.rows);
  out["ruleCounts"] = counts_json(preview.rule_counts);
  out["tagCounts"] = counts_json(preview.tag_counts);
  out["changed"] = preview.changed;
  out["changedMonths"] = texts_json(preview.changed_months);
  out["changedRows"] = list_json(preview.changed_rows);
}

void to_json(Json& out, const ApplyReport& report) {
  out = Json::object();
  out["total"] = report.counts.total;
  out["categorised"] = report.counts.categorised;
  out["income"] = report.counts.income;
  out["expense"] = report.counts.expense;
  out["ignored"] = report.counts.ignored;
  out["networth"] = report.counts.networth;
  out["ruleFiles"] = texts_json(report.rule_files);
  out["ruleProblems"] = texts_json(report.rule_problems);
  out["backup"] = report.backup;
}

std::string class_text(std::string_view kind, const OptText& type, const OptText& category,
                       const OptText& subcategory) {
  std::string out(kind);
  if (type) out += " \u00b7 " + *type;
  if (category) out += " \u00b7 " + *category;
  if (subcategory) out += " / " + *subcategory;
  return out;
}

Result<RulePreview> rule_preview(config::SharedStore& store, const std::string& file_name,
                                 const std::string& content) {
  const config::Settings resolved = config::settings(store);
  ODK_TRY(plugin::check_file_name(file_name));

  RulePreview preview;
  rules::RuleCompilation edited = rules::compile_yaml(file_name, content);
  if (auto* problems = std::get_if<rules::Problems>(&edited)) preview.errors = std::move(*problems);
  rules::LoadedRuleSets loaded = rules::load_rule_sets(std::filesystem::path(resolved.plugins_dir),
                                                       rules::EditedPlugin{file_name, content});
  const std::string own_prefix = file_name + ":";
  for (std::string& warning : loaded.warnings)
    if (!warning.starts_with(own_prefix)) preview.other_problems.push_back(std::move(warning));
  preview.rule_files = rule_file_names(loaded.sets);

  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  if (!conn) {
    preview.database_missing = true;
    return preview;
  }
  // The counted months first, then one walk over the stored rows in their order: a row's texts
  // are copied only into the capped lists of the answer.
  auto counted = store::counted_months(*conn);
  if (!counted.ok()) return store::database_error(counted.error());

  std::map<Class, CategoryTotal, ClassOrder> buckets;
  std::unordered_set<std::string> months_seen;
  auto touch_month = [&](std::string_view month) {
    if (months_seen.emplace(month).second) preview.changed_months.emplace_back(month);
  };

  Status walked = store::each_transaction(*conn, std::nullopt, [&](const store::StoredTxView& tx) {
    const bool is_balance = tx.row_type == parse::RowType::kBalance;
    const double value = is_balance ? tx.balance.value_or(0) : tx.amount;
    const std::optional<rules::Categorised> found = store::classify(loaded.sets, tx);

    std::optional<ClassView> new_class;
    if (found) {
      ++preview.rule_counts[found->rule];
      for (const std::string& tag : found->tags) ++preview.tag_counts[tag];
      new_class = ClassView(rules::kind_word(found->kind), view(found->type), view(found->category),
                            view(found->subcategory));
    }
    std::optional<ClassView> stored_class;
    if (tx.kind) stored_class = ClassView(tx.kind, tx.type, tx.category, tx.subcategory);

    const std::string own_month = store::counted_month(tx.date, 0);
    const std::string new_month = found && found->month_shift != 0
                                      ? store::counted_month(tx.date, found->month_shift)
                                      : own_month;
    const auto counted_at = counted->find(tx.uuid);
    const std::string_view stored_month =
        counted_at != counted->end() ? std::string_view(counted_at->second) : own_month;

    if (new_class != stored_class || new_month != stored_month) {
      ++preview.changed;
      touch_month(own_month);
      touch_month(stored_month);
      touch_month(new_month);
      if (preview.changed_rows.size() < kRulePreviewChangedRows)
        preview.changed_rows.push_back(ChangedRow{std::string(tx.date), std::string(tx.description),
                                                  value,
                                                  described(stored_class, stored_month, own_month),
                                                  described(new_class, new_month, own_month)});
    }

    ++preview.total;
    if (found) {
      ++preview.categorised;
      switch (found->kind) {
        case rules::Kind::kIncome: ++preview.income; break;
        case rules::Kind::kExpense: ++preview.expense; break;
        case rules::Kind::kIgnore: ++preview.ignored; break;
        case rules::Kind::kAsset:
        case rules::Kind::kLiability: ++preview.networth; break;
      }
    }

    const ClassView key = new_class.value_or(ClassView());
    auto bucket_at = buckets.find(key);
    if (bucket_at == buckets.end())
      bucket_at = buckets
                      .emplace(Class(owned(std::get<0>(key)), owned(std::get<1>(key)),
                                     owned(std::get<2>(key)), owned(std::get<3>(key))),
                               CategoryTotal{})
                      .first;
    CategoryTotal& bucket = bucket_at->second;
    ++bucket.count;
    if (is_balance)
      bucket.balance += value;
    else if (tx.amount > 0)
      bucket.money_in += tx.amount;
    else
      bucket.money_out += -tx.amount;

    if (preview.rows.size() < kRulePreviewRows) {
      RulePreviewTx row;
      row.row_type = tx.row_type;
      row.date = tx.date;
      row.description = tx.description;
      row.amount = value;
      row.statement = tx.file_name;
      row.month = new_month;
      if (found) {
        row.kind = std::string(rules::kind_word(found->kind));
        row.type = found->type;
        row.category = found->category;
        row.subcategory = found->subcategory;
        row.is_emergency_fund = found->is_emergency_fund;
        row.goal = found->goal;
        row.account = found->account;
        row.display = found->description;
        row.rule = found->rule;
        row.tags = found->tags;
      }
      preview.rows.push_back(std::move(row));
    }
    return Status{};
  });
  if (!walked.ok()) return store::database_error(walked.error());

  for (auto& [key, bucket] : buckets) {
    std::tie(bucket.kind, bucket.type, bucket.category, bucket.subcategory) = key;
    preview.categories.push_back(std::move(bucket));
  }
  std::stable_sort(preview.categories.begin(), preview.categories.end(),
                   [](const CategoryTotal& a, const CategoryTotal& b) {
                     const int rank_a = kind_rank(a.kind);
                     const int rank_b = kind_rank(b.kind);
                     if (rank_a != rank_b) return rank_a < rank_b;
                     return std::abs(a.balance) + a.money_in + a.money_out >
                            std::abs(b.balance) + b.money_in + b.money_out;
                   });
  return preview;
}

Result<ApplyReport> apply_rules(config::SharedStore& store) {
  const config::Settings resolved = config::settings(store);
  rules::LoadedRuleSets loaded = rules::load_rule_sets(std::filesystem::path(resolved.plugins_dir));
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  if (!conn) return AppError::invalid("No parsed transactions yet: run a parser plugin first");

  auto backup = store::backup(*conn, std::filesystem::path(resolved.database_path), "apply rules");
  if (!backup.ok()) return AppError::invalid("database backup: " + backup.error().display());
  auto counts = store::apply_rules(*conn, loaded.sets, std::nullopt);
  if (!counts.ok()) return store::database_error(counts.error());

  ApplyReport report;
  report.counts = *counts;
  report.rule_files = rule_file_names(loaded.sets);
  report.rule_problems = std::move(loaded.warnings);
  report.backup = text::path_text(*backup);
  return report;
}

}  // namespace odk::workflow
