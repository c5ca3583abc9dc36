// The processing pipeline over saved statement files.
#include "store/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <variant>

#include "config/appdata.h"
#include "library/plugin_files.h"
#include "parse/engine.h"
#include "parse/file_type.h"
#include "parse/plugin_compile.h"
#include "rules/rule_sets.h"
#include "store/classify.h"
#include "store/schema.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/text.h"
#include "workflow/statement_passwords.h"

namespace odk::store::pipeline {

namespace stdfs = std::filesystem;
using mail::fetch::FetchedFile;
using mail::fetch::SaveStatus;

// Each counter goes out under a camelCase key, and errors goes out as the list of per-file
// messages.
Json to_json(const PipelineSummary& summary) {
  Json out = Json::object();
  out["parsed"] = summary.parsed;
  out["alreadyParsed"] = summary.already_parsed;
  out["noParser"] = summary.no_parser;
  out["rows"] = summary.rows;
  out["categorised"] = summary.categorised;
  out["networth"] = summary.networth;
  out["errors"] = summary.errors;
  return out;
}

// Rebuilds the file list from what is already saved on disk, for senders that name a parser
// plugin, so the pipeline can run again without fetching. A sender folder that cannot be listed is
// skipped without an error.
std::vector<FetchedFile> saved_files(const config::EmailAccount& account,
                                     const std::optional<MonthRange>& months) {
  std::vector<FetchedFile> out;
  for (const config::WatchedSender& sender : account.senders) {
    if (!sender.parser_plugin || sender.parser_plugin->empty()) continue;
    const stdfs::path folder = mail::fetch::sender_folder(account, sender);
    const std::string prefix = mail::fetch::file_prefix(account, sender);
    auto listed = config::list_files(folder);
    if (!listed.ok()) continue;
    for (const stdfs::path& relative : *listed) {
      // Only paths of exactly two components are kept, a month folder and then the file, e.g.
      // "2024-05/a.pdf"; deeper or shallower entries are ignored.
      if (std::distance(relative.begin(), relative.end()) != 2) continue;
      const std::string month = text::path_text(*relative.begin());
      const std::string name = text::path_text(relative.filename());
      if (!name.starts_with(prefix)) continue;
      // Months compare as text and both bounds are inclusive: with the range "2024-01" to
      // "2024-06", folder "2024-06" is kept and "2024-07" is skipped.
      if (months && (month < months->first || months->second < month)) continue;
      FetchedFile file;
      file.sender_id = sender.id;
      file.sender = sender.address;
      file.institution = mail::fetch::sender_label(sender);
      file.file_name = name;
      file.path = text::path_text(folder / relative);
      // Marked as already saved so that process_with takes it, since that function drops only
      // files without a path or with a failed save.
      file.save = SaveStatus::kAlreadySaved;
      out.push_back(std::move(file));
    }
  }
  return out;
}

// One mutex for the process, created on first use; process_with holds it for the whole run, so two
// runs in this process never use the store at the same time.
std::mutex& run_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// A plugin compiled once per run, or why it cannot be used.
using CachedPlugin = std::variant<parse::Compiled, std::string>;

// Per-run state for process_with: the open connection, the failure map and summary it updates in
// place, rule sets loaded once when it is built, and compiled plugins cached by name.
class Run {
 public:
  Run(const config::Settings& settings, const config::EmailAccount& account, bool reread,
      config::Secrets& secrets, Connection& conn, FailureMap& failures, PipelineSummary& summary)
      : plugins_dir_(settings.plugins_dir),
        account_(account),
        reread_(reread),
        secrets_(secrets),
        conn_(conn),
        failures_(failures),
        summary_(summary),
        sets_(rules::load_rule_sets(plugins_dir_).sets) {}

  // A file ends in one of these ways: counted as having no parser, reported as an error, skipped
  // silently because of its file type, counted as already parsed, or parsed, stored and counted.
  void process(const FetchedFile& file) {
    const config::WatchedSender* sender = find_sender(file.sender_id);
    if (sender == nullptr || !sender->parser_plugin || sender->parser_plugin->empty()) {
      ++summary_.no_parser;
      return;
    }
    const std::string& plugin_name = *sender->parser_plugin;
    const CachedPlugin& cached = plugin(plugin_name);
    // A plugin that cannot be used is reported only in the summary; the file's key does not enter
    // the failure map.
    if (const auto* reason = std::get_if<std::string>(&cached)) {
      summary_.errors.push_back(fmt::format("{}: {}", file.file_name, *reason));
      return;
    }
    const parse::Compiled& compiled = std::get<parse::Compiled>(cached);

    const stdfs::path path(*file.path);
    const auto type = parse::file_type_of(path);
    const auto& types = compiled.plugin.file_types;
    // A file whose type is unknown, or not among the plugin's file types, is skipped without being
    // counted or recorded.
    if (!type || std::find(types.begin(), types.end(), *type) == types.end()) return;

    const std::string key = failure_key(path);
    auto bytes = fs::read_file(path);
    if (!bytes.ok()) return fail(file, key, bytes.error().detail());
    // The store finds statements by this content hash, so a file that was moved or renamed but has
    // the same bytes is recognised as already stored.
    const std::string hash = file_hash(*bytes);

    auto stored = statement_plugin(conn_, hash);
    if (!stored.ok()) return fail(file, key, stored.error().display());
    // Bytes stored by another plugin are left as they are. Bytes stored by this same plugin are
    // read again only when reread is set; otherwise only the stored path is brought up to date.
    if (*stored) {
      if (**stored != plugin_name) {
        ++summary_.already_parsed;
        return;
      }
      if (!reread_) return keep_stored(file, key, hash, path);
    }

    // The sender's stored password when it has one, found as every statement reader finds it.
    const workflow::PasswordSource source =
        sender->has_file_password ? workflow::PasswordSource::sender(account_.id, sender->id)
                                  : workflow::PasswordSource::none();
    auto candidates = workflow::password_candidates(source, {}, *file.path, secrets_);
    if (!candidates.ok()) return fail(file, key, candidates.error().display());
    std::optional<std::string> sheet;
    // Only a plugin with a table setting names a sheet to read.
    if (compiled.plugin.table) sheet = compiled.plugin.table->sheet;
    auto content = workflow::read_with(*file.path, *bytes, *candidates, sheet);
    if (!content.ok()) return fail(file, key, content.error().display());

    const parse::Output output = parse::run(compiled, *content);
    // A parse with no rows is not saved. If it were stored under its hash, a later run would treat
    // the file as already parsed.
    if (output.rows.empty())
      return fail(file, key,
                  fmt::format("{} read no rows from it; nothing was stored", plugin_name));

    auto saved = save(conn_, hash, path, plugin_name, output);
    if (!saved.ok()) return fail(file, key, saved.error().display());
    // Rules run after the save, by hash. When only they fail, the rows stay stored and the message
    // starts with kRulesNotApplied, which keep_stored looks for on a later run to try the rules
    // again.
    auto applied = apply_rules(conn_, sets_, hash);
    if (!applied.ok()) return fail(file, key, rules_not_applied(applied.error()));

    // Success removes any earlier failure stored under this file's key.
    failures_.erase(key);
    ++summary_.parsed;
    summary_.rows += *saved;
    summary_.categorised += applied->categorised;
    summary_.networth += applied->networth;
  }

 private:
  const config::WatchedSender* find_sender(const std::string& id) const {
    for (const config::WatchedSender& sender : account_.senders)
      if (sender.id == id) return &sender;
    return nullptr;
  }

  // Each plugin is compiled at most once per run. A failure reason is cached as well, so every
  // file of that plugin reports the same reason and the plugin file is read only once.
  const CachedPlugin& plugin(const std::string& name) {
    auto it = cache_.find(name);
    if (it == cache_.end()) it = cache_.emplace(name, load_plugin(name)).first;
    return it->second;
  }

  // A name that fails check_file_name is rejected before any disk read. Compile problems are
  // reported only as a count.
  CachedPlugin load_plugin(const std::string& name) const {
    if (Status checked = library::check_file_name(name); !checked.ok())
      return checked.error().display();
    auto text = fs::read_file(plugins_dir_ / name);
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
    if (Status moved = set_statement_path(conn_, hash, path); !moved.ok())
      return fail(file, key, moved.error().display());
    auto failure = failures_.find(key);
    // Only a remembered failure that starts with kRulesNotApplied makes the rules run again for
    // this statement.
    if (failure != failures_.end() && failure->second.starts_with(kRulesNotApplied)) {
      auto applied = apply_rules(conn_, sets_, hash);
      if (!applied.ok()) return fail(file, key, rules_not_applied(applied.error()));
      failures_.erase(failure);
      summary_.categorised += applied->categorised;
      summary_.networth += applied->networth;
    }
    ++summary_.already_parsed;
  }

  static std::string rules_not_applied(const AppError& error) {
    return std::string(kRulesNotApplied) + error.display();
  }

  // The message goes to the summary, prefixed with the file name, and into the failure map under
  // the path key, where it replaces any earlier message for that key.
  void fail(const FetchedFile& file, const std::string& key, std::string message) {
    summary_.errors.push_back(fmt::format("{}: {}", file.file_name, message));
    failures_[key] = std::move(message);
  }

  const stdfs::path plugins_dir_;
  const config::EmailAccount& account_;
  const bool reread_;
  config::Secrets& secrets_;
  Connection& conn_;
  FailureMap& failures_;
  PipelineSummary& summary_;
  // Only the sets of the loaded result are kept.
  const rules::RuleSets sets_;
  std::map<std::string, CachedPlugin> cache_;
};

}  // namespace

// Files without a path, or whose save failed, are dropped before the lock is taken, so a batch
// with nothing to do neither waits for another run nor opens the database.
PipelineSummary process_with(const config::Settings& settings, const config::EmailAccount& account,
                             const std::vector<FetchedFile>& files, bool reread,
                             config::Secrets& secrets) {
  PipelineSummary summary;
  std::vector<const FetchedFile*> todo;
  for (const FetchedFile& file : files)
    if (file.path && file.save != SaveStatus::kFailed) todo.push_back(&file);
  if (todo.empty()) return summary;

  std::lock_guard<std::mutex> turn(run_mutex());
  auto conn = open(settings.database_path);
  if (!conn.ok()) {
    // Without a database no file is processed, and this one error line says why.
    summary.errors.push_back(fmt::format("database: {}", conn.error().display()));
    return summary;
  }
  // The failure map is loaded once, changed in memory by every file, and written back only when it
  // differs from what was loaded, so a run that changed nothing leaves the file untouched.
  const FailureMap before = load_failures(settings);
  FailureMap failures = before;
  Run run(settings, account, reread, secrets, *conn, failures, summary);
  for (const FetchedFile* file : todo) run.process(*file);
  // The list is a convenience for the statements view; failing to keep it loses no statement.
  if (failures != before) (void)write_failures(failures_path(settings.database_path), failures);
  return summary;
}

}  // namespace odk::store::pipeline
