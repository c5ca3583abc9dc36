// The dry run of an edited rule plugin: the store is read here while the rule files compile on a
// thread of their own and helper threads classify the rows read; the rows are then counted in the
// answer's order.
#include "workflow/rule_preview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <numeric>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "config/resolved_settings.h"
#include "plugin/plugin_files.h"
#include "rules/rule_compile.h"
#include "store/classify.h"
#include "store/counted_months.h"
#include "store/existing_db.h"
#include "store/page_cache.h"
#include "store/statements.h"
#include "util/batch_pipeline.h"
#include "util/json.h"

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

// What the rule files give the dry run: the edited text's problems and the loaded sets.
struct LoadedRules {
  rules::Problems errors;
  rules::LoadedRuleSets loaded;
};

// The rule files, with the edited text in its place, compiled on a thread of their own from
// construction on; the thread keeps copies of what it needs.
class RuleLoading {
 public:
  RuleLoading(std::filesystem::path plugins_dir, std::string file_name, std::string content) {
    std::promise<LoadedRules> promise;
    result_ = promise.get_future();
    thread_ = std::thread([promise = std::move(promise), dir = std::move(plugins_dir),
                           name = std::move(file_name), text = std::move(content)]() mutable {
      try {
        rules::EditedPlugin edited{name, text, rules::compile_yaml(name, text)};
        LoadedRules out;
        if (auto* problems = std::get_if<rules::Problems>(&*edited.compiled))
          out.errors = *problems;
        out.loaded = rules::load_rule_sets(dir, edited);
        promise.set_value(std::move(out));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
  }
  // A dry run that ends early (a database failure) still waits here for the compilation.
  ~RuleLoading() {
    if (thread_.joinable()) thread_.join();
  }
  RuleLoading(const RuleLoading&) = delete;
  RuleLoading& operator=(const RuleLoading&) = delete;

  bool ready() const {
    return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Waits for the compilation; once.
  LoadedRules take() {
    LoadedRules out = result_.get();
    thread_.join();
    return out;
  }

 private:
  std::future<LoadedRules> result_;
  std::thread thread_;
};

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

// A row's new classification, borrowed from the matching rule when the row takes the rule's own
// class, or from the whole classification; neither when no rule categorised it.
struct NewClass {
  const rules::CompiledRule* rule = nullptr;
  const std::string* rule_label = nullptr;
  const rules::Categorised* whole = nullptr;

  bool categorised() const { return rule || whole; }
  rules::Kind kind() const {
    return rule ? rule->kind : whole ? whole->kind : rules::Kind::kIgnore;
  }
  int32_t month_shift() const { return rule ? rule->month_shift : whole ? whole->month_shift : 0; }
  // The texts, of a categorised row only.
  const OptText& type() const { return rule ? rule->type : whole->type; }
  const OptText& category() const { return rule ? rule->category : whole->category; }
  const OptText& subcategory() const { return rule ? rule->subcategory : whole->subcategory; }
  const OptText& display() const { return rule ? rule->description : whole->description; }
  const std::string& label() const { return rule ? *rule_label : whole->rule; }

  std::optional<ClassView> key() const {
    if (!categorised()) return std::nullopt;
    return ClassView(rules::kind_word(kind()), view(type()), view(category()), view(subcategory()));
  }
};

std::optional<ClassView> stored_class(const store::StoredTxView& tx) {
  if (!tx.kind) return std::nullopt;
  return ClassView(tx.kind, tx.type, tx.category, tx.subcategory);
}

// A row's months: the one it falls in, the one the new classification counts it in, and the one
// the store counts it in now.
struct Months {
  std::string own;
  std::string now;
  std::string_view stored;
};

// `stored`: the row's month in the store's table of counted months, none when it has none there.
Months months_of(std::string_view date, const NewClass& now,
                 std::optional<std::string_view> stored) {
  Months out;
  out.own = store::counted_month(date, 0);
  out.now = now.month_shift() != 0 ? store::counted_month(date, now.month_shift()) : out.own;
  out.stored = stored.value_or(out.own);
  return out;
}

// A batch of rows with what the rule search found for each: what counting them in order needs,
// worked out on the helper threads.
class ClassifiedBatch {
 public:
  ClassifiedBatch(RowBatch rows, const rules::RuleSets& sets, const store::CountedMonths& counted)
      : rows_(std::move(rows)) {
    found_.reserve(rows_.size());
    // A row that keeps its class is changed when its counted month changes: those rows' months
    // are looked up together after the rule search, so that the lookups' reads of memory overlap.
    std::vector<uint32_t> kept;
    std::vector<std::string_view> ids, dates;
    for (size_t i = 0; i < rows_.size(); ++i) {
      const store::StoredTxView tx = rows_.row(i);
      store::RowClass row_class = store::classify_row(sets, tx);
      Found& found = found_.emplace_back();
      if (row_class.rule) {
        found.match = *row_class.rule;
      } else if (row_class.whole) {
        found.whole = static_cast<uint32_t>(wholes_.size());
        wholes_.push_back(std::move(*row_class.whole));
      }
      found.balance = tx.row_type == parse::RowType::kBalance;
      found.value = found.balance ? tx.balance.value_or(0) : tx.amount;
      if (new_class(i).key() != stored_class(tx)) {
        found.changed = true;
      } else {
        kept.push_back(static_cast<uint32_t>(i));
        ids.push_back(tx.uuid);
        dates.push_back(tx.date);
      }
    }
    std::vector<std::optional<std::string_view>> stored;
    counted.find_each(ids, stored);
    for (size_t k = 0; k < kept.size(); ++k) {
      const Months months = months_of(dates[k], new_class(kept[k]), stored[k]);
      found_[kept[k]].changed = months.now != months.stored;
    }
  }

  const RowBatch& rows() const { return rows_; }
  size_t size() const { return found_.size(); }
  NewClass new_class(size_t i) const {
    const Found& found = found_[i];
    if (found.match.rule) return {found.match.rule, found.match.label, nullptr};
    if (found.whole != kNone) return {nullptr, nullptr, &wholes_[found.whole]};
    return {};
  }
  uint32_t rule_position(size_t i) const { return found_[i].match.position; }
  // The row's class or counted month would change.
  bool changed(size_t i) const { return found_[i].changed; }
  bool balance(size_t i) const { return found_[i].balance; }
  // A transaction's amount; a balance row's balance, 0 without one.
  double value(size_t i) const { return found_[i].value; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Found {
    rules::RuleMatch match;  // its rule is null when the row takes no rule's own class
    uint32_t whole = kNone;  // of wholes_
    bool balance = false;
    bool changed = false;
    double value = 0;
  };

  RowBatch rows_;
  std::vector<Found> found_;
  std::vector<rules::Categorised> wholes_;
};

// The answer's order of the rows read: newest date first, then by the statement's file name and
// the row's sequence number; rows of equal keys keep the order they were read in. The dates and
// file names are few beside the rows: each is kept once, and a row's key holds their ranks, so
// that sorting compares numbers.
class AnswerOrder {
 public:
  void add(std::string_view date, std::string_view file_name, int64_t seq) {
    keys_.push_back(
        {dates_.id(date), file_names_.id(file_name), seq, static_cast<uint32_t>(keys_.size())});
  }

  // The places of the rows in the order added, in the answer's order.
  std::vector<uint32_t> sorted() {
    const std::vector<uint32_t> date_rank = dates_.ranks();
    const std::vector<uint32_t> file_rank = file_names_.ranks();
    const uint32_t last_date = static_cast<uint32_t>(date_rank.size()) - 1;
    for (Key& key : keys_) {
      key.date = last_date - date_rank[key.date];
      key.file_name = file_rank[key.file_name];
    }
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
      return std::tie(a.date, a.file_name, a.seq, a.place) <
             std::tie(b.date, b.file_name, b.seq, b.place);
    });
    std::vector<uint32_t> out;
    out.reserve(keys_.size());
    for (const Key& key : keys_) out.push_back(key.place);
    return out;
  }

 private:
  // Distinct texts, each with an id in the order first met.
  class Texts {
   public:
    uint32_t id(std::string_view text) {
      // Neighbouring rows mostly share their statement and often their date.
      if (!texts_.empty() && text == texts_[last_]) return last_;
      // One flat table of ids, at most half full: met for every row, it stays small and cached.
      if ((texts_.size() + 1) * 2 > slots_.size()) grow();
      const size_t mask = slots_.size() - 1;
      size_t at = std::hash<std::string_view>{}(text)&mask;
      while (slots_[at] != kEmpty && texts_[slots_[at]] != text) at = (at + 1) & mask;
      if (slots_[at] == kEmpty) {
        slots_[at] = static_cast<uint32_t>(texts_.size());
        texts_.emplace_back(text);
      }
      last_ = slots_[at];
      return last_;
    }
    // Each id's place among the texts in byte order.
    std::vector<uint32_t> ranks() const {
      std::vector<uint32_t> by_text(texts_.size());
      std::iota(by_text.begin(), by_text.end(), 0u);
      std::sort(by_text.begin(), by_text.end(),
                [&](uint32_t a, uint32_t b) { return texts_[a] < texts_[b]; });
      std::vector<uint32_t> out(texts_.size());
      for (uint32_t rank = 0; rank < by_text.size(); ++rank) out[by_text[rank]] = rank;
      return out;
    }

   private:
    static constexpr uint32_t kEmpty = UINT32_MAX;

    void grow() {
      std::vector<uint32_t> slots(std::max<size_t>(64, slots_.size() * 2), kEmpty);
      const size_t mask = slots.size() - 1;
      for (uint32_t id = 0; id < texts_.size(); ++id) {
        size_t at = std::hash<std::string_view>{}(texts_[id]) & mask;
        while (slots[at] != kEmpty) at = (at + 1) & mask;
        slots[at] = id;
      }
      slots_ = std::move(slots);
    }

    std::vector<std::string> texts_;  // by id
    std::vector<uint32_t> slots_;     // ids by their text's hash; kEmpty where none
    uint32_t last_ = 0;
  };
  struct Key {
    uint32_t date;  // first the id, then the place from the newest date
    uint32_t file_name;
    int64_t seq;
    uint32_t place;
  };

  Texts dates_, file_names_;
  std::vector<Key> keys_;
};

// Counts the classified rows into the answer, one row at a time in the answer's order.
class PreviewCounter {
 public:
  PreviewCounter(RulePreview& preview, const rules::RuleSets& sets,
                 const store::CountedMonths& counted)
      : preview_(preview),
        sets_(sets),
        counted_(counted),
        rule_matches_(rules::rule_count(sets), 0),
        rule_bucket_(rules::rule_count(sets), nullptr) {}

  void add(const ClassifiedBatch& batch, size_t i) {
    const NewClass now = batch.new_class(i);
    const double value = batch.value(i);
    if (now.rule) {
      ++rule_matches_[batch.rule_position(i)];
    } else if (now.whole) {
      ++preview_.rule_counts[now.whole->rule];
      for (const std::string& tag : now.whole->tags) ++preview_.tag_counts[tag];
    }
    if (batch.changed(i)) add_changed(batch.rows().row(i), now, value);

    ++preview_.total;
    if (now.categorised()) {
      ++preview_.categorised;
      switch (now.kind()) {
        case rules::Kind::kIncome: ++preview_.income; break;
        case rules::Kind::kExpense: ++preview_.expense; break;
        case rules::Kind::kIgnore: ++preview_.ignored; break;
        case rules::Kind::kAsset:
        case rules::Kind::kLiability: ++preview_.networth; break;
      }
    }

    // Most rows take a rule's own class: their bucket is found once per rule.
    CategoryTotal* bucket = now.rule ? rule_bucket_[batch.rule_position(i)] : nullptr;
    if (!bucket) {
      bucket = &bucket_of(now.key().value_or(ClassView()));
      if (now.rule) rule_bucket_[batch.rule_position(i)] = bucket;
    }
    ++bucket->count;
    if (batch.balance(i))
      bucket->balance += value;
    else if (value > 0)
      bucket->money_in += value;
    else
      bucket->money_out += -value;

    if (preview_.rows.size() < kRulePreviewRows) add_row(batch.rows().row(i), now, value);
  }

  // The rule counts under their labels, and the buckets in the answer's order.
  void finish() {
    for (size_t at = 0; at < rule_matches_.size(); ++at)
      if (rule_matches_[at] != 0)
        preview_.rule_counts[rules::rule_label(sets_, at)] += rule_matches_[at];
    for (auto& [key, bucket] : buckets_) {
      std::tie(bucket.kind, bucket.type, bucket.category, bucket.subcategory) = key;
      preview_.categories.push_back(std::move(bucket));
    }
    std::stable_sort(preview_.categories.begin(), preview_.categories.end(),
                     [](const CategoryTotal& a, const CategoryTotal& b) {
                       const int rank_a = kind_rank(a.kind);
                       const int rank_b = kind_rank(b.kind);
                       if (rank_a != rank_b) return rank_a < rank_b;
                       return std::abs(a.balance) + a.money_in + a.money_out >
                              std::abs(b.balance) + b.money_in + b.money_out;
                     });
  }

 private:
  CategoryTotal& bucket_of(const ClassView& key) {
    auto at = buckets_.find(key);
    if (at == buckets_.end())
      at = buckets_
               .emplace(Class(owned(std::get<0>(key)), owned(std::get<1>(key)),
                              owned(std::get<2>(key)), owned(std::get<3>(key))),
                        CategoryTotal{})
               .first;
    return at->second;
  }

  void touch_month(std::string_view month) {
    // Looked up before a node is made for it: most changed rows touch months already met.
    std::string key(month);
    if (months_seen_.contains(key)) return;
    preview_.changed_months.push_back(key);
    months_seen_.insert(std::move(key));
  }

  void add_changed(const store::StoredTxView& tx, const NewClass& now, double value) {
    const Months months = months_of(tx.date, now, counted_.find(tx.uuid));
    ++preview_.changed;
    touch_month(months.own);
    touch_month(months.stored);
    touch_month(months.now);
    if (preview_.changed_rows.size() < kRulePreviewChangedRows)
      preview_.changed_rows.push_back(
          ChangedRow{std::string(tx.date), std::string(tx.description), value,
                     described(stored_class(tx), months.stored, months.own),
                     described(now.key(), months.now, months.own)});
  }

  void add_row(const store::StoredTxView& tx, const NewClass& now, double value) {
    RulePreviewTx& row = preview_.rows.emplace_back();
    row.row_type = tx.row_type;
    row.date = tx.date;
    row.description = tx.description;
    row.amount = value;
    row.statement = tx.file_name;
    row.month = store::counted_month(tx.date, now.month_shift());
    if (now.categorised()) {
      row.kind = std::string(rules::kind_word(now.kind()));
      row.type = now.type();
      row.category = now.category();
      row.subcategory = now.subcategory();
      row.display = now.display();
      row.rule = now.label();
    }
    if (now.whole) {
      row.is_emergency_fund = now.whole->is_emergency_fund;
      row.goal = now.whole->goal;
      row.account = now.whole->account;
      row.tags = now.whole->tags;
    }
  }

  RulePreview& preview_;
  const rules::RuleSets& sets_;
  const store::CountedMonths& counted_;
  std::map<Class, CategoryTotal, ClassOrder> buckets_;
  std::vector<uint64_t> rule_matches_;       // by the rule's place
  std::vector<CategoryTotal*> rule_bucket_;  // by the rule's place, once met
  std::unordered_set<std::string> months_seen_;
};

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

std::string class_text(std::string_view kind, const OptText& type, const OptText& category,
                       const OptText& subcategory) {
  std::string out(kind);
  if (type) out += " \u00b7 " + *type;
  if (category) out += " \u00b7 " + *category;
  if (subcategory) out += " / " + *subcategory;
  return out;
}

std::vector<std::string> rule_file_names(const rules::RuleSets& sets) {
  std::vector<std::string> out;
  for (const rules::CompiledRules& set : sets.sets()) out.push_back(set.id);
  return out;
}

Result<RulePreview> rule_preview(config::SharedStore& store, const std::string& file_name,
                                 const std::string& content) {
  const config::Settings resolved = config::settings(store);
  ODK_TRY(plugin::check_file_name(file_name));
  RuleLoading loading(resolved.plugins_dir, file_name, content);

  RulePreview preview;
  std::optional<LoadedRules> loaded_rules;
  auto rules_loaded = [&]() -> const rules::RuleSets& {
    loaded_rules = loading.take();
    preview.errors = std::move(loaded_rules->errors);
    const std::string own_prefix = file_name + ":";
    for (std::string& warning : loaded_rules->loaded.warnings)
      if (!warning.starts_with(own_prefix)) preview.other_problems.push_back(std::move(warning));
    preview.rule_files = rule_file_names(loaded_rules->loaded.sets);
    return loaded_rules->loaded.sets;
  };

  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  if (!conn) {
    rules_loaded();
    preview.database_missing = true;
    return preview;
  }
  // The counted months first, then one walk over the stored rows in the store's own order.
  // Reading the derived tables and every stored row takes far more than the default cache.
  store::LargerPageCache cache(*conn);
  auto counted = store::counted_months(*conn);
  if (!counted.ok()) return store::database_error(counted.error());

  // The rows read wait for the rule sets; then they are classified in batches on helper threads,
  // one fewer than the processors (the reading keeps this thread busy) and a few at most.
  const unsigned helpers = spare_processors(1, 3);
  std::optional<BatchPipeline<RowBatch, ClassifiedBatch>> classifier;
  std::vector<RowBatch> waiting;
  std::vector<ClassifiedBatch> classified;
  auto start_classifying = [&] {
    const rules::RuleSets& sets = rules_loaded();
    classifier.emplace(helpers, [&sets, &counted = *counted](RowBatch rows) {
      return ClassifiedBatch(std::move(rows), sets, counted);
    });
    for (RowBatch& rows : waiting) classifier->hand_in(std::move(rows));
    waiting.clear();
  };
  auto take_classified = [&](bool wait) {
    while (auto batch = classifier->take(wait)) classified.push_back(std::move(*batch));
  };
  auto hand_in = [&](RowBatch rows) {
    if (!classifier && loading.ready()) start_classifying();
    if (!classifier) {
      waiting.push_back(std::move(rows));
      return;
    }
    classifier->hand_in(std::move(rows));
    // Alone, this thread classifies what it has read before reading more.
    take_classified(!classifier->helped());
  };

  AnswerOrder order;
  RowBatch reading;
  Status walked = store::each_transaction_as_stored(*conn, [&](const store::StoredTxView& tx) {
    reading.add(tx);
    order.add(tx.date, tx.file_name, tx.seq);
    if (reading.full()) hand_in(std::exchange(reading, RowBatch()));
    return Status{};
  });
  if (!walked.ok()) return store::database_error(walked.error());
  if (reading.size() != 0) hand_in(std::move(reading));
  if (!classifier) start_classifying();
  // The order needs no classes: it is sorted while the helpers go on.
  const std::vector<uint32_t> places = order.sorted();
  take_classified(true);

  PreviewCounter counter(preview, loaded_rules->loaded.sets, *counted);
  for (uint32_t place : places)
    counter.add(classified[place / RowBatch::kRows], place % RowBatch::kRows);
  counter.finish();
  return preview;
}

}  // namespace odk::workflow
