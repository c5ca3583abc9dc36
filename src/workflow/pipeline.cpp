// The processing pipeline over saved statement files.
#include "workflow/pipeline.h"
#include "parse/extract.h"
#include "util/json.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <variant>

#include "config/appdata.h"
#include "parse/engine.h"
#include "parse/file_type.h"
#include "parse/plugin_compile.h"
#include "plugin/plugin_files.h"
#include "rules/rule_sets.h"
#include "store/classify.h"
#include "store/page_cache.h"
#include "store/schema.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/text.h"
#include "workflow/statement_passwords.h"
#include "workflow/statement_repeats.h"

namespace odk::workflow {

namespace stdfs = std::filesystem;
using config::FetchedFile;
using config::SaveStatus;

Json to_json(const PipelineSummary& summary) {
  Json out = Json::object();
  out["parsed"] = summary.parsed;
  out["alreadyParsed"] = summary.already_parsed;
  out["noParser"] = summary.no_parser;
  out["rows"] = summary.rows;
  out["categorised"] = summary.categorised;
  out["networth"] = summary.networth;
  out["errors"] = summary.errors;
  out["ruleProblems"] = summary.rule_problems;
  out["repeats"] = summary.repeats;
  out["repeatNotes"] = summary.repeat_notes;
  return out;
}

std::vector<FetchedFile> saved_files(const config::EmailAccount& account,
                                     const std::optional<MonthRange>& months) {
  std::vector<FetchedFile> out;
  for (const config::WatchedSender& sender : account.senders) {
    if (!sender.parser_plugin || sender.parser_plugin->empty()) continue;
    const stdfs::path folder = config::sender_folder(account, sender);
    const std::string prefix = config::file_prefix(account, sender);
    auto listed = config::list_files(folder);
    if (!listed.ok()) continue;
    for (const stdfs::path& relative : *listed) {
      if (std::distance(relative.begin(), relative.end()) != 2) continue;
      const std::string month = text::path_text(*relative.begin());
      const std::string name = text::path_text(relative.filename());
      if (!name.starts_with(prefix)) continue;
      if (months && (month < months->first || months->second < month)) continue;
      FetchedFile file;
      file.sender_id = sender.id;
      file.sender = sender.address;
      file.institution = config::sender_label(sender);
      file.file_name = name;
      file.path = text::path_text(folder / relative);
      file.save = SaveStatus::kAlreadySaved;
      out.push_back(std::move(file));
    }
  }
  return out;
}

namespace {

// Why the engine found nothing, as far as its output tells: its warnings (a header row that is not
// there, a file type the plugin has no rules for), else the records it could not read, else the
// rows its skip patterns left out. Empty when the output says nothing.
std::string no_rows_reason(const parse::Output& output) {
  if (!output.warnings.empty()) return fmt::format("{}", fmt::join(output.warnings, "; "));
  if (!output.unmatched.empty())
    return fmt::format("{} record(s) not read, the first: {}", output.unmatched.size(),
                       output.unmatched.front().reason);
  if (output.skipped != 0)
    return fmt::format("{} transaction(s) left out by the skip patterns", output.skipped);
  return "";
}

std::string no_rows_message(const std::string& plugin_name, const parse::Output& output) {
  const std::string reason = no_rows_reason(output);
  if (reason.empty())
    return fmt::format("{} read no rows from it; nothing was stored", plugin_name);
  return fmt::format("{} read no rows from it ({}); nothing was stored", plugin_name, reason);
}

// Many statements go into one commit: a commit per statement would bound a run by the disk's
// flushes. At least one commit a second keeps what a crash can lose to the last second of work,
// which the next run reads again from the saved files.
// A statement's save runs without a savepoint of its own, which would copy aside every page it
// changes (with random transaction ids, nearly one page per row in each id index) only for the
// rare failure. When a save does fail part-way, the batch is rolled back and its files run again,
// each save then under its own savepoint: the failed statement is left out, the others are kept,
// as if every statement had had its savepoint all along. The same holds when the database itself
// rolled the whole batch back (a full disk, an I/O error) or its commit failed.
constexpr std::chrono::milliseconds kCommitEvery{1000};

// How long the write-ahead log may grow during a run before it is checkpointed: 128 MiB of 4 KiB
// pages, far more than the commits of a first update of a thousand statements write.
constexpr int kRunCheckpointPages = 32768;

// A plugin compiled once per run, or why it cannot be used.
using CachedPlugin = std::variant<parse::Compiled, std::string>;

class Run {
 public:
  Run(const config::Settings& settings, const config::EmailAccount& account, bool reread,
      config::Secrets& secrets, store::Connection& conn, store::pipeline::FailureMap& failures,
      PipelineSummary& summary)
      : plugins_dir_(settings.plugins_dir),
        account_(account),
        reread_(reread),
        secrets_(secrets),
        conn_(conn),
        failures_(failures),
        summary_(summary),
        folders_(workflow::statement_folders({account})) {}

  // Runs the files in order, then commits what is left.
  void process_all(const std::vector<const FetchedFile*>& files) {
    files_ = &files;
    for (size_t i = 0; i < files.size(); ++i) {
      process(*files[i], i);
      if (torn_ || undone_) redo_batch(files, i);
    }
    commit();
    if (sets_) summary_.rule_problems = sets_->warnings;
  }

 private:
  // Runs file `index`; its writes join the open batch, which commits once it is a second old.
  void process(const FetchedFile& file, size_t index) {
    const Counts before = counts();
    current_ = index;
    wrote_ = false;
    process_file(file);
    if (torn_) return;
    if (wrote_)
      batch_.push_back(
          Written{&file, store::pipeline::failure_key(stdfs::path(*file.path)), counts() - before});
    // A failure that ends the whole transaction (a full disk, an I/O error) takes the batch with
    // it: its earlier files run again, and only when that fails too are they failures.
    if (batch_open_ && !conn_.in_transaction()) {
      if (!guarded_) {
        undone_ = true;
        return;
      }
      return lose_batch(conn_.last_error().display());
    }
    if (batch_open_ && std::chrono::steady_clock::now() - batch_start_ >= kCommitEvery) commit();
  }

  // A save without its savepoint failed and left part of its statement in the batch: the batch
  // goes back, with what its files counted and recorded, and its files up to the failed one run
  // again with a savepoint per save.
  // When the failed save took the whole transaction with it, it would again: the files before it
  // run and are committed first, then it runs alone. The redone batch is committed at once; a
  // second failure loses it.
  void redo_batch(const std::vector<const FetchedFile*>& files, size_t failed) {
    const bool undone = undone_;
    torn_ = false;
    undone_ = false;
    conn_.rollback_quietly();
    batch_open_ = false;
    batch_.clear();
    summary_ = batch_summary_;
    failures_ = batch_failures_;
    guarded_ = true;
    for (size_t i = batch_first_; i < failed; ++i) process(*files[i], i);
    if (undone) commit();
    process(*files[failed], failed);
    commit();
    guarded_ = false;
  }

  // Commits what the run has written since the last commit. The net-worth rows that the batch's
  // statements left without their transaction go first, in one pass for all of them.
  void commit() {
    if (!batch_open_) return;
    batch_open_ = false;
    Status committed = store::drop_lost_networth(conn_);
    if (committed.ok()) committed = conn_.exec("COMMIT");
    if (!committed.ok()) {
      conn_.rollback_quietly();
      if (!guarded_) return redo_batch(*files_, current_);
      return lose_batch(committed.error().display());
    }
    batch_.clear();
  }

  // The counters one file can change.
  struct Counts {
    uint64_t parsed = 0, already_parsed = 0, rows = 0, categorised = 0, networth = 0;
    Counts operator-(const Counts& o) const {
      return {parsed - o.parsed, already_parsed - o.already_parsed, rows - o.rows,
              categorised - o.categorised, networth - o.networth};
    }
  };
  struct Written {
    const FetchedFile* file;
    std::string key;
    Counts counted;
  };

  Counts counts() const {
    return {summary_.parsed, summary_.already_parsed, summary_.rows, summary_.categorised,
            summary_.networth};
  }

  // Before a file's first write: the run's transaction, opened when none is. It takes the write
  // lock at once, so that no other writer can slip in between its reads and its writes.
  Status writing() {
    wrote_ = true;
    if (batch_open_) return {};
    if (Status begun = conn_.exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
    batch_open_ = true;
    batch_start_ = std::chrono::steady_clock::now();
    // What a redo of the batch starts from: this file has counted and recorded nothing yet.
    batch_first_ = current_;
    batch_summary_ = summary_;
    batch_failures_ = failures_;
    return {};
  }

  // The batch's writes are gone: its files count as failures, to be read again by the next run.
  void lose_batch(const std::string& error) {
    batch_open_ = false;
    for (const Written& one : batch_) {
      // A file that counted nothing failed on its own already and keeps its own reason.
      if (one.counted.parsed + one.counted.already_parsed == 0) continue;
      summary_.parsed -= one.counted.parsed;
      summary_.already_parsed -= one.counted.already_parsed;
      summary_.rows -= one.counted.rows;
      summary_.categorised -= one.counted.categorised;
      summary_.networth -= one.counted.networth;
      fail(*one.file, one.key, "not stored, the store could not keep it: " + error);
    }
    batch_.clear();
  }

  void process_file(const FetchedFile& file) {
    const config::WatchedSender* sender = find_sender(file.sender_id);
    if (sender == nullptr || !sender->parser_plugin || sender->parser_plugin->empty()) {
      ++summary_.no_parser;
      return;
    }
    const std::string& plugin_name = *sender->parser_plugin;
    const CachedPlugin& cached = plugin(plugin_name);
    if (const auto* reason = std::get_if<std::string>(&cached)) {
      summary_.errors.push_back(fmt::format("{}: {}", file.file_name, *reason));
      return;
    }
    const parse::Compiled& compiled = std::get<parse::Compiled>(cached);

    const stdfs::path path(*file.path);
    const auto type = parse::file_type_of(path);
    const auto& types = compiled.plugin.file_types;
    if (!type || std::find(types.begin(), types.end(), *type) == types.end()) return;

    const std::string key = store::pipeline::failure_key(path);
    auto bytes = parse::extract::read_file(path);
    if (!bytes.ok()) return fail(file, key, bytes.error().detail());
    const std::string hash = store::file_hash(*bytes);

    auto stored = store::stored_file_of(conn_, hash);
    if (!stored.ok()) return fail(file, key, stored.error().display());
    if (*stored) {
      if ((*stored)->plugin != plugin_name) {
        ++summary_.already_parsed;
        return;
      }
      // The same bytes stored from another file that is still there: a copy, such as one mailed
      // in two months. The stored path stays with the first, so neither file flips.
      if (auto other = workflow::other_stored_file((*stored)->file_path, path))
        return note_repeat(file, key, *other);
      if (!reread_) return keep_stored(file, key, hash, path);
    }

    // The sender's stored password when it has one, found as every statement reader finds it.
    const workflow::PasswordSource source =
        sender->has_file_password ? workflow::PasswordSource::sender(account_.id, sender->id)
                                  : workflow::PasswordSource::none();
    auto candidates = workflow::password_candidates(source, {}, *file.path, secrets_);
    if (!candidates.ok()) return fail(file, key, candidates.error().display());
    std::optional<std::string> sheet;
    if (compiled.plugin.table) sheet = compiled.plugin.table->sheet;
    auto content = workflow::read_with(*file.path, *bytes, *candidates, sheet);
    if (!content.ok()) return fail(file, key, content.error().display());

    const parse::Output output = parse::run(compiled, *content);
    if (output.rows.empty()) return fail(file, key, no_rows_message(plugin_name, output));

    auto original = workflow::repeated_statement(conn_, folders_, hash, path, plugin_name, output);
    if (!original.ok()) return fail(file, key, original.error().display());
    if (*original) return skip_repeat(file, key, hash, **original, stored->has_value());

    if (Status open = writing(); !open.ok()) return fail(file, key, open.error().display());
    // Saved and classified in one pass: each row goes in with its class.
    auto saved = store::save_classified(conn_, sets(), hash, path, plugin_name, output,
                                        {.drop_lost = false, .guarded = guarded_});
    if (!saved.ok() && !guarded_ && conn_.in_transaction()) {
      torn_ = true;
      return;
    }
    if (!saved.ok()) return fail(file, key, saved.error().display());
    if (saved->rules_error) return fail(file, key, rules_not_applied(*saved->rules_error));

    failures_.erase(key);
    ++summary_.parsed;
    summary_.rows += saved->rows;
    summary_.categorised += saved->counts.categorised;
    summary_.networth += saved->counts.networth;
  }

  const config::WatchedSender* find_sender(const std::string& id) const {
    for (const config::WatchedSender& sender : account_.senders)
      if (sender.id == id) return &sender;
    return nullptr;
  }

  const CachedPlugin& plugin(const std::string& name) {
    auto it = cache_.find(name);
    if (it == cache_.end()) it = cache_.emplace(name, load_plugin(name)).first;
    return it->second;
  }

  CachedPlugin load_plugin(const std::string& name) const {
    if (Status checked = plugin::check_file_name(name); !checked.ok())
      return checked.error().display();
    auto text = plugin::read_plugin_file(plugins_dir_ / name);
    if (!text.ok()) return fmt::format("can't read {}: {}", name, text.error().detail());
    parse::Compilation compiled = parse::compile_plugin_yaml(*text);
    if (auto* problems = std::get_if<parse::Problems>(&compiled))
      return fmt::format("{} has {} problem(s); fix it on the Parser page", name, problems->size());
    return std::get<parse::Compiled>(std::move(compiled));
  }

  // The same plugin stored these bytes before: only the path follows the file. A statement whose
  // rules failed to apply then gets them now, so that it does not stay without its derived rows.
  void keep_stored(const FetchedFile& file, const std::string& key, const std::string& hash,
                   const stdfs::path& path) {
    if (Status open = writing(); !open.ok()) return fail(file, key, open.error().display());
    if (Status moved = store::set_statement_path(conn_, hash, path); !moved.ok())
      return fail(file, key, moved.error().display());
    auto failure = failures_.find(key);
    if (failure != failures_.end() && failure->second.starts_with(kRulesNotApplied)) {
      auto applied = store::apply_rules(conn_, sets(), hash);
      if (!applied.ok()) return fail(file, key, rules_not_applied(applied.error()));
      failures_.erase(failure);
      summary_.categorised += applied->categorised;
      summary_.networth += applied->networth;
    }
    ++summary_.already_parsed;
  }

  // The file holds a statement already stored from another file: it is not stored as well, or
  // its income and expenses would count twice. A re-read finds this when both are stored (the
  // plugin changed, and the other file was read again first); this copy then goes.
  void skip_repeat(const FetchedFile& file, const std::string& key, const std::string& hash,
                   const store::StoredFile& original, bool stored_too) {
    if (stored_too) {
      if (Status open = writing(); !open.ok()) return fail(file, key, open.error().display());
      if (Status removed = store::remove_statement_of(conn_, hash); !removed.ok())
        return fail(file, key, removed.error().display());
    }
    note_repeat(file, key, original.file_path);
  }

  // A repeat is a note, not a failure: it is remembered under the file's key only so that the
  // statement overview shows the file as read, as the stored statement it repeats.
  void note_repeat(const FetchedFile& file, const std::string& key,
                   const std::string& original_path) {
    std::string note =
        store::pipeline::repeat_note(store::pipeline::failure_key(stdfs::path(original_path)));
    ++summary_.repeats;
    summary_.repeat_notes.push_back(fmt::format("{}: {}", file.file_name, note));
    failures_[key] = std::move(note);
  }

  // The rule sets, loaded when the first file that needs them is reached: a run whose files are
  // all stored already, repeats or failures loads none.
  const rules::RuleSets& sets() {
    if (!sets_) sets_ = rules::load_rule_sets(plugins_dir_);
    return sets_->sets;
  }

  static std::string rules_not_applied(const AppError& error) {
    return std::string(kRulesNotApplied) + error.display();
  }

  void fail(const FetchedFile& file, const std::string& key, std::string message) {
    summary_.errors.push_back(fmt::format("{}: {}", file.file_name, message));
    failures_[key] = std::move(message);
  }

  const stdfs::path plugins_dir_;
  const config::EmailAccount& account_;
  const bool reread_;
  config::Secrets& secrets_;
  store::Connection& conn_;
  store::pipeline::FailureMap& failures_;
  PipelineSummary& summary_;
  std::optional<rules::LoadedRuleSets> sets_;
  const std::vector<stdfs::path> folders_;
  std::map<std::string, CachedPlugin> cache_;
  bool wrote_ = false;
  bool batch_open_ = false;
  std::chrono::steady_clock::time_point batch_start_;
  std::vector<Written> batch_;
  // The index of the file being run, and the batch's first file with the summary and the read
  // failures as they stood before it.
  size_t current_ = 0;
  size_t batch_first_ = 0;
  PipelineSummary batch_summary_;
  store::pipeline::FailureMap batch_failures_;
  // Set while a batch runs again: each save under its own savepoint.
  bool guarded_ = false;
  // Set when a save without its savepoint failed inside the open batch.
  bool torn_ = false;
  // Set when a failure ended the whole transaction of the open batch.
  bool undone_ = false;
  // The files of the run, which a batch that has to run again is taken from.
  const std::vector<const FetchedFile*>* files_ = nullptr;
  // Held for the whole run: each statement's write-back then finds the store's pages cached.
  store::LargerPageCache page_cache_{conn_};
};

}  // namespace

PipelineSummary process_with(const config::Settings& settings, const config::EmailAccount& account,
                             const std::vector<FetchedFile>& files, bool reread,
                             config::Secrets& secrets, Mutex& /*turn*/) {
  PipelineSummary summary;
  std::vector<const FetchedFile*> todo;
  for (const FetchedFile& file : files)
    if (file.path && file.save != SaveStatus::kFailed) todo.push_back(&file);
  if (todo.empty()) return summary;

  auto conn = store::open(settings.database_path);
  if (!conn.ok()) {
    summary.errors.push_back(fmt::format("database: {}", conn.error().display()));
    return summary;
  }
  // The savepoints of a batch run again (and of a write-back inside a batch) keep the pages they
  // change in a side journal; in memory, not in a temporary file, it costs no writes.
  (void)conn->exec("PRAGMA temp_store = MEMORY");
  // The run commits once a second, and each batch rewrites much the same index pages (their keys
  // are random): a checkpoint after every commit would copy those pages into the database and
  // sync it again and again. The log may grow longer during a run, and is checkpointed once at
  // its end. A commit still reaches the log at once, so a crash of the program loses no more; a
  // failure of the machine itself may lose the run's commits since its last checkpoint, which the
  // next run reads again from the saved files.
  (void)conn->exec(fmt::format("PRAGMA wal_autocheckpoint = {}", kRunCheckpointPages));
  const store::pipeline::FailureMap before = store::pipeline::load_failures(settings);
  store::pipeline::FailureMap failures = before;
  Run run(settings, account, reread, secrets, *conn, failures, summary);
  run.process_all(todo);
  // Passive: a reader still in the log is not waited for; what it holds back goes at the next
  // checkpoint. Without the write-ahead log there is nothing to checkpoint.
  (void)conn->exec("PRAGMA wal_checkpoint(PASSIVE)");
  // The list is a convenience for the statements view; failing to keep it loses no statement.
  if (failures != before)
    (void)store::pipeline::write_failures(store::pipeline::failures_path(settings.database_path),
                                          failures);
  return summary;
}

}  // namespace odk::workflow
