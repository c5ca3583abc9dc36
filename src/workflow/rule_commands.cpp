// Rule preview and rule application.
#include "workflow/rule_commands.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "config/resolved_settings.h"
#include "plugin/plugin_files.h"
#include "rules/rule_compile.h"
#include "rules/rule_sets.h"
#include "store/backups.h"
#include "store/counted_months.h"
#include "store/existing_db.h"
#include "store/page_cache.h"
#include "store/statements.h"
#include "util/json.h"
#include "util/mutex.h"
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

// Stored rows copied out of the statement that read them, their texts back to back in one buffer,
// so that another thread can classify them while the next ones are read.
class RowBatch {
 public:
  static constexpr size_t kRows = 2048;

  bool full() const { return rows_.size() >= kRows; }
  size_t size() const { return rows_.size(); }

  void add(const store::StoredTxView& tx) {
    Held& row = rows_.emplace_back();
    row.id = tx.id;
    row.amount = tx.amount;
    row.row_type = tx.row_type;
    row.balance = tx.balance;
    row.seq = tx.seq;
    row.uuid = keep(tx.uuid);
    row.date = keep(tx.date);
    row.description = keep(tx.description);
    row.file_name = keep(tx.file_name);
    row.plugin = keep(tx.plugin);
    row.kind = keep(tx.kind);
    row.type = keep(tx.type);
    row.category = keep(tx.category);
    row.subcategory = keep(tx.subcategory);
    row.rule = keep(tx.rule);
  }

  // Valid while the batch lives and takes no more rows.
  store::StoredTxView row(size_t i) const {
    const Held& held = rows_[i];
    store::StoredTxView tx;
    tx.id = held.id;
    tx.amount = held.amount;
    tx.row_type = held.row_type;
    tx.balance = held.balance;
    tx.seq = held.seq;
    tx.uuid = *text(held.uuid);
    tx.date = *text(held.date);
    tx.description = *text(held.description);
    tx.file_name = *text(held.file_name);
    tx.plugin = *text(held.plugin);
    tx.kind = text(held.kind);
    tx.type = text(held.type);
    tx.category = text(held.category);
    tx.subcategory = text(held.subcategory);
    tx.rule = text(held.rule);
    return tx;
  }

 private:
  struct Span {
    uint32_t at = 0;
    uint32_t size = UINT32_MAX;  // none
  };
  struct Held {
    int64_t id;
    double amount;
    parse::RowType row_type;
    std::optional<double> balance;
    int64_t seq;
    Span uuid, date, description, file_name, plugin, kind, type, category, subcategory, rule;
  };

  Span keep(std::string_view text) {
    Span span{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size())};
    texts_.append(text);
    return span;
  }
  Span keep(const std::optional<std::string_view>& text) { return text ? keep(*text) : Span{}; }
  std::optional<std::string_view> text(const Span& span) const {
    if (span.size == UINT32_MAX) return std::nullopt;
    return std::string_view(texts_).substr(span.at, span.size);
  }

  std::string texts_;
  std::vector<Held> rows_;
};

// Classifies batches of rows on helper threads, each batch whole, while the caller reads and
// counts: batches are handed in, and taken back classified in the order they were handed in.
// Batches handed in before the rule sets are given wait for them.
class BatchClassifier {
 public:
  struct Classified {
    RowBatch rows;
    std::vector<store::RowClass> found;
  };

  explicit BatchClassifier(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { classify_handed_in(); });
  }
  ~BatchClassifier() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_helpers_.notify_all();
    helpers_.clear();  // joins
  }
  BatchClassifier(const BatchClassifier&) = delete;
  BatchClassifier& operator=(const BatchClassifier&) = delete;

  // False when the caller classifies every batch itself, as it takes them back.
  bool helped() const { return !helpers_.empty(); }

  // The rule sets to classify by; they outlive the classifier.
  void use(const rules::RuleSets& sets) {
    {
      MutexLock lock(mutex_);
      sets_ = &sets;
    }
    wake_helpers_.notify_all();
  }

  void hand_in(RowBatch rows) {
    auto batch = std::make_unique<Batch>();
    batch->classified.rows = std::move(rows);
    MutexLock lock(mutex_);
    // Without helpers a batch is classified as it comes once the sets are there.
    if (helpers_.empty() && sets_) {
      classify(*sets_, batch->classified);
      batch->done = true;
    }
    batches_.push_back(std::move(batch));
    wake_helpers_.notify_one();
  }

  // The oldest batch not yet taken, once classified: with `wait` false only when it already is;
  // with `wait` true (after use()) the caller classifies batches no helper has started meanwhile.
  std::unique_ptr<Classified> take(bool wait) {
    UniqueLock lock(mutex_);
    for (;;) {
      if (taken_ == batches_.size()) return nullptr;
      if (batches_[taken_]->done) {
        auto out = std::make_unique<Classified>(std::move(batches_[taken_]->classified));
        batches_[taken_++].reset();
        return out;
      }
      if (!wait) return nullptr;
      if (next_ == batches_.size() || !sets_) {
        lock.wait(batch_done_);
        continue;
      }
      lock.unlock();
      classify_next();
      lock.lock();
    }
  }

 private:
  struct Batch {
    Classified classified;
    bool done = false;
  };

  static void classify(const rules::RuleSets& sets, Classified& batch) {
    batch.found.reserve(batch.rows.size());
    for (size_t i = 0; i < batch.rows.size(); ++i)
      batch.found.push_back(store::classify_row(sets, batch.rows.row(i)));
  }

  // Classifies the first batch nobody has started, if there is one and the sets are there.
  void classify_next() ODK_EXCLUDES(mutex_) {
    const rules::RuleSets* sets = nullptr;
    Batch* batch = nullptr;
    {
      MutexLock lock(mutex_);
      if (!sets_ || next_ == batches_.size()) return;
      sets = sets_;
      batch = batches_[next_++].get();
    }
    classify(*sets, batch->classified);
    MutexLock lock(mutex_);
    batch->done = true;
    batch_done_.notify_all();
  }

  void classify_handed_in() {
    for (;;) {
      {
        UniqueLock lock(mutex_);
        while (!stopping_ && (!sets_ || next_ == batches_.size())) lock.wait(wake_helpers_);
        if (stopping_) return;
      }
      classify_next();
    }
  }

  Mutex mutex_;
  std::condition_variable wake_helpers_;
  std::condition_variable batch_done_;
  const rules::RuleSets* sets_ ODK_GUARDED_BY(mutex_) = nullptr;
  // Batches in the order handed in; those taken back are null.
  std::vector<std::unique_ptr<Batch>> batches_ ODK_GUARDED_BY(mutex_);
  size_t next_ ODK_GUARDED_BY(mutex_) = 0;   // the first batch no helper has started
  size_t taken_ ODK_GUARDED_BY(mutex_) = 0;  // the first batch not taken back
  bool stopping_ ODK_GUARDED_BY(mutex_) = false;
  std::vector<std::jthread> helpers_;
};

// Helper threads for the rule search of a dry run: the reading and counting keep this thread
// busy, so one fewer than the processors this process may run on, and a few at most.
unsigned classifying_helpers() {
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::min(std::max(processors, 1u) - 1, 3u);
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

  // The rule files are compiled on another thread while the store is read here; the rows read
  // meanwhile wait in batches for the rule sets.
  struct Rules {
    rules::Problems errors;
    rules::LoadedRuleSets loaded;
  };
  std::future<Rules> loading = std::async(std::launch::async, [&] {
    rules::EditedPlugin edited{file_name, content, rules::compile_yaml(file_name, content)};
    Rules out;
    if (auto* problems = std::get_if<rules::Problems>(&*edited.compiled)) out.errors = *problems;
    out.loaded = rules::load_rule_sets(std::filesystem::path(resolved.plugins_dir), edited);
    return out;
  });
  std::optional<Rules> loaded_rules;
  RulePreview preview;
  auto rules_loaded = [&]() -> const rules::RuleSets& {
    if (!loaded_rules) {
      loaded_rules = loading.get();
      preview.errors = std::move(loaded_rules->errors);
      const std::string own_prefix = file_name + ":";
      for (std::string& warning : loaded_rules->loaded.warnings)
        if (!warning.starts_with(own_prefix)) preview.other_problems.push_back(std::move(warning));
      preview.rule_files = rule_file_names(loaded_rules->loaded.sets);
    }
    return loaded_rules->loaded.sets;
  };

  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  if (!conn) {
    rules_loaded();
    preview.database_missing = true;
    return preview;
  }
  // The counted months first, then one walk over the stored rows in their order. Reading the
  // derived tables and sorting every stored row into the stored order take far more than the
  // default cache; with less, the sort spills to temporary files and reads them back.
  store::LargerPageCache cache(*conn);
  auto counted = store::counted_months(*conn);
  if (!counted.ok()) return store::database_error(counted.error());

  std::map<Class, CategoryTotal, ClassOrder> buckets;
  auto bucket_of = [&](const ClassView& key) -> CategoryTotal& {
    auto at = buckets.find(key);
    if (at == buckets.end())
      at = buckets
               .emplace(Class(owned(std::get<0>(key)), owned(std::get<1>(key)),
                              owned(std::get<2>(key)), owned(std::get<3>(key))),
                        CategoryTotal{})
               .first;
    return at->second;
  };
  // Most rows take a rule's own class: they are counted by the rule's place, and its bucket is
  // found once per rule (sized once the rule sets are there).
  std::vector<uint64_t> rule_matches;
  std::vector<CategoryTotal*> rule_bucket;
  std::unordered_set<std::string> months_seen;
  auto touch_month = [&](std::string_view month) {
    if (months_seen.emplace(month).second) preview.changed_months.emplace_back(month);
  };

  auto count_row = [&](const store::StoredTxView& tx, const store::RowClass& found) {
    const bool is_balance = tx.row_type == parse::RowType::kBalance;
    const double value = is_balance ? tx.balance.value_or(0) : tx.amount;
    const rules::CompiledRule* by_rule = found.rule ? found.rule->rule : nullptr;
    const rules::Categorised* whole = found.whole ? &*found.whole : nullptr;
    const bool categorised = by_rule || whole;
    const rules::Kind kind = by_rule ? by_rule->kind : whole ? whole->kind : rules::Kind::kIgnore;
    const int32_t month_shift = by_rule ? by_rule->month_shift : whole ? whole->month_shift : 0;
    // The new classification's texts, borrowed from the rule or from the whole classification.
    const OptText* type = by_rule ? &by_rule->type : whole ? &whole->type : nullptr;
    const OptText* category = by_rule ? &by_rule->category : whole ? &whole->category : nullptr;
    const OptText* subcategory = by_rule ? &by_rule->subcategory
                                 : whole ? &whole->subcategory
                                         : nullptr;
    const OptText* display = by_rule ? &by_rule->description
                             : whole ? &whole->description
                                     : nullptr;
    const std::string* rule_label = by_rule ? found.rule->label : whole ? &whole->rule : nullptr;

    if (by_rule) {
      ++rule_matches[found.rule->position];
    } else if (whole) {
      ++preview.rule_counts[whole->rule];
      for (const std::string& tag : whole->tags) ++preview.tag_counts[tag];
    }
    std::optional<ClassView> new_class;
    if (categorised)
      new_class =
          ClassView(rules::kind_word(kind), view(*type), view(*category), view(*subcategory));
    std::optional<ClassView> stored_class;
    if (tx.kind) stored_class = ClassView(tx.kind, tx.type, tx.category, tx.subcategory);

    const std::string own_month = store::counted_month(tx.date, 0);
    const std::string new_month =
        month_shift != 0 ? store::counted_month(tx.date, month_shift) : own_month;
    const std::string_view stored_month = counted->find(tx.uuid).value_or(own_month);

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
    if (categorised) {
      ++preview.categorised;
      switch (kind) {
        case rules::Kind::kIncome: ++preview.income; break;
        case rules::Kind::kExpense: ++preview.expense; break;
        case rules::Kind::kIgnore: ++preview.ignored; break;
        case rules::Kind::kAsset:
        case rules::Kind::kLiability: ++preview.networth; break;
      }
    }

    CategoryTotal* bucket = by_rule ? rule_bucket[found.rule->position] : nullptr;
    if (!bucket) {
      bucket = &bucket_of(new_class.value_or(ClassView()));
      if (by_rule) rule_bucket[found.rule->position] = bucket;
    }
    ++bucket->count;
    if (is_balance)
      bucket->balance += value;
    else if (tx.amount > 0)
      bucket->money_in += tx.amount;
    else
      bucket->money_out += -tx.amount;

    if (preview.rows.size() < kRulePreviewRows) {
      RulePreviewTx row;
      row.row_type = tx.row_type;
      row.date = tx.date;
      row.description = tx.description;
      row.amount = value;
      row.statement = tx.file_name;
      row.month = new_month;
      if (categorised) {
        row.kind = std::string(rules::kind_word(kind));
        row.type = *type;
        row.category = *category;
        row.subcategory = *subcategory;
        row.display = *display;
        row.rule = *rule_label;
      }
      if (whole) {
        row.is_emergency_fund = whole->is_emergency_fund;
        row.goal = whole->goal;
        row.account = whole->account;
        row.tags = whole->tags;
      }
      preview.rows.push_back(std::move(row));
    }
  };

  // The rows are read here in the store's own order, in batches classified on helper threads
  // meanwhile; once all are classified they are counted here in the answer's order (newest date
  // first, then the statement's file name and the row's sequence number), which only their keys
  // are sorted into.
  BatchClassifier classifier(classifying_helpers());
  auto start_classifying = [&] {
    const rules::RuleSets& sets = rules_loaded();
    rule_matches.assign(rules::rule_count(sets), 0);
    rule_bucket.assign(rules::rule_count(sets), nullptr);
    classifier.use(sets);
  };
  std::vector<std::unique_ptr<BatchClassifier::Classified>> classified;
  auto count_batches = [&](bool wait) {
    while (auto batch = classifier.take(wait)) classified.push_back(std::move(batch));
  };
  RowBatch reading;
  Status walked = store::each_transaction_as_stored(*conn, [&](const store::StoredTxView& tx) {
    reading.add(tx);
    if (reading.full()) {
      classifier.hand_in(std::exchange(reading, RowBatch()));
      if (!loaded_rules && loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        start_classifying();
      // Alone, this thread classifies what it has read before reading more.
      if (loaded_rules) count_batches(!classifier.helped());
    }
    return Status{};
  });
  if (!walked.ok()) return store::database_error(walked.error());
  if (reading.size() != 0) classifier.hand_in(std::move(reading));
  if (!loaded_rules) start_classifying();
  count_batches(true);
  struct Place {
    std::string_view date, file_name;
    int64_t seq;
    uint32_t batch, row;
  };
  std::vector<Place> order;
  for (size_t b = 0; b < classified.size(); ++b)
    for (size_t r = 0; r < classified[b]->rows.size(); ++r) {
      const store::StoredTxView tx = classified[b]->rows.row(r);
      order.push_back(
          {tx.date, tx.file_name, tx.seq, static_cast<uint32_t>(b), static_cast<uint32_t>(r)});
    }
  // Stable: rows of equal keys keep the store's order.
  std::stable_sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.file_name != b.file_name) return a.file_name < b.file_name;
    return a.seq < b.seq;
  });
  for (const Place& at : order)
    count_row(classified[at.batch]->rows.row(at.row), classified[at.batch]->found[at.row]);
  const rules::RuleSets& sets = loaded_rules->loaded.sets;
  for (size_t at = 0; at < rule_matches.size(); ++at)
    if (rule_matches[at] != 0) preview.rule_counts[rules::rule_label(sets, at)] += rule_matches[at];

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
