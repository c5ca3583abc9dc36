// A parser plugin run over statement files into the store.
#include "workflow/parser_runs.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <variant>

#include "config/resolved_settings.h"
#include "parse/engine.h"
#include "parse/extract.h"
#include "parse/plugin_compile.h"
#include "plugin/plugin_files.h"
#include "rules/rule_sets.h"
#include "store/backups.h"
#include "store/classify.h"
#include "store/existing_db.h"
#include "store/schema.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/plugin_file_commands.h"
#include "workflow/plugin_folder.h"
#include "workflow/statement_repeats.h"

namespace odk::workflow {

namespace {

namespace stdfs = std::filesystem;

// What every file of one run shares.
struct RunInputs {
  // Every field is a reference or a copy taken from run_plugin's locals, so a RunInputs must not
  // outlive that call.
  const std::vector<config::EmailAccount>& accounts;
  const parse::Compiled& plugin;
  const std::string& plugin_name;
  const PasswordSource& password;
  bool replace_other;
  const std::vector<stdfs::path>& folders;
  store::Connection& conn;
  const rules::RuleSets& sets;
  const std::optional<std::string>& sheet;
};

// Stores one file's statement and categorises it; answers the rows stored or the failure text.
// `out` keeps what was learnt before a failure.
Result<uint64_t> store_statement(const RunInputs& in, const std::string& path,
                                 const SharedText& bytes, const std::vector<Candidate>& candidates,
                                 RunFile& out) {
  // The content hash identifies a stored statement regardless of the file's path.
  const std::string hash = store::file_hash(bytes);
  ODK_ASSIGN_OR_RETURN(std::optional<store::StoredFile> stored,
                       store::stored_file_of(in.conn, hash));
  // Content stored by a different plugin is left alone unless replace_other is set. The returned 0
  // is not a stored-row count; the skip text explains it.
  if (stored && stored->plugin != in.plugin_name && !in.replace_other) {
    out.skipped = "already read by " + stored->plugin;
    out.stored_by = std::move(stored->plugin);
    return 0;
  }
  if (stored) {
    // The same content is already stored; it counts as a repeat only when other_stored_file names
    // another file, otherwise the file is parsed and stored again.
    out.repeat_of = other_stored_file(stored->file_path, path);
    if (out.repeat_of) return 0;
  }
  // A read failure returns as the file's error, but `out` keeps what was set before it.
  ODK_ASSIGN_OR_RETURN(parse::Content content, read_with(path, bytes, candidates, in.sheet));
  const parse::Output output = parse::run(in.plugin, content);
  // The unmatched count is recorded even when no rows follow, so a skipped file still reports it.
  out.unmatched = output.unmatched.size();
  if (output.rows.empty()) {
    out.skipped = std::string(kReadNoRows);
    return 0;
  }
  ODK_ASSIGN_OR_RETURN(std::optional<store::StoredFile> original,
                       repeated_statement(in.conn, in.folders, hash, path, in.plugin_name, output));
  if (original) {
    // A copy stored before the two were recognised as one goes, so that the money counts once.
    if (stored) ODK_TRY(store::remove_statement_of(in.conn, hash));
    out.repeat_of = std::move(original->file_path);
    return 0;
  }
  // The rules run only on rows just saved under this hash, so saving must come first.
  ODK_ASSIGN_OR_RETURN(uint64_t rows, store::save(in.conn, hash, path, in.plugin_name, output));
  ODK_ASSIGN_OR_RETURN(store::ApplyCounts applied, store::apply_rules(in.conn, in.sets, hash));
  out.categorised = applied.categorised;
  out.networth = applied.networth > 0;
  return rows;
}

// This never fails as a whole. Reading, password and store problems all end up in `error`, and the
// run moves on to the next file.
RunFile run_file(const RunInputs& in, config::Secrets& secrets, const StatementFileInfo& listed) {
  RunFile out;
  out.path = listed.path;
  out.relative = listed.relative;
  auto bytes = parse::extract::read_file(listed.path);
  if (!bytes.ok()) {
    out.error = bytes.error().detail();
    return out;
  }
  auto candidates = password_candidates(in.password, in.accounts, listed.path, secrets);
  if (!candidates.ok()) {
    out.error = candidates.error().display();
    return out;
  }
  auto stored = store_statement(in, listed.path, *bytes, *candidates, out);
  if (stored.ok())
    out.transactions = *stored;
  else
    out.error = stored.error().display();
  return out;
}

}  // namespace

void to_json(Json& out, const RunFile& file) {
  out = Json::object();
  out["path"] = file.path;
  out["relative"] = file.relative;
  out["transactions"] = file.transactions;
  out["categorised"] = file.categorised;
  out["networth"] = file.networth;
  out["unmatched"] = file.unmatched;
  out["error"] = json::or_null(file.error);
  out["skipped"] = json::or_null(file.skipped);
  out["storedBy"] = json::or_null(file.stored_by);
  out["repeatOf"] = json::or_null(file.repeat_of);
}

void to_json(Json& out, const RunReport& report) {
  out = Json::object();
  out["database"] = report.database;
  out["files"] = report.files;
  out["ruleFiles"] = report.rule_files;
  out["ruleProblems"] = report.rule_problems;
  out["backup"] = json::or_null(report.backup);
}

Result<RunReport> run_plugin(config::SharedStore& store, config::Secrets& secrets,
                             const std::string& file_name, const std::string& statements_path,
                             const PasswordSource& password,
                             const std::optional<bool>& replace_other) {
  const config::Settings resolved = config::settings(store);
  ODK_ASSIGN_OR_RETURN(stdfs::path plugin_path,
                       workflow::plugin_file(resolved.plugins_dir, file_name));
  ODK_ASSIGN_OR_RETURN(std::string text, plugin::read_plugin_file(plugin_path));
  parse::Compilation compilation = parse::compile_plugin_yaml(text);
  // The run stops before any file is read, with each problem on its own line.
  if (auto* problems = std::get_if<parse::Problems>(&compilation))
    return AppError::invalid(fmt::format("{}", fmt::join(*problems, "\n")));
  // Problems already returned above, so the compilation holds a Compiled plugin here.
  const parse::Compiled& plugin = std::get<parse::Compiled>(compilation);
  const std::vector<config::EmailAccount> accounts = store.lock()->file().accounts;

  ODK_ASSIGN_OR_RETURN(std::vector<StatementFileInfo> listed, statement_files(statements_path));
  const auto& types = plugin.plugin.file_types;
  // Files whose type is not among the plugin's fileTypes are dropped before the empty-list check.
  std::erase_if(listed, [&](const StatementFileInfo& file) {
    return std::find(types.begin(), types.end(), file.file_type) == types.end();
  });
  if (listed.empty())
    return AppError::invalid("No files of this plugin's types (fileTypes) were found");

  // Existence is checked before opening because opening creates a missing database. Any status
  // error, not just "not found", counts as no database, and then no backup is taken.
  std::error_code ec;
  (void)stdfs::status(resolved.database_path, ec);
  const bool existed = !ec;
  auto conn = store::open(resolved.database_path);
  if (!conn.ok()) return store::database_error(conn.error());

  RunReport report;
  report.database = resolved.database_path;
  if (existed) {
    // The backup is taken before any file is processed, and a failed backup stops the run.
    auto taken = store::backup(*conn, resolved.database_path, "parser run");
    if (!taken.ok()) return AppError::invalid("database backup: " + taken.error().display());
    report.backup = text::path_text(*taken);
  }
  // Rule plugins that fail to load become warnings in the report; they never stop the run.
  rules::LoadedRuleSets loaded = rules::load_rule_sets(resolved.plugins_dir);
  for (const rules::CompiledRules& set : loaded.sets.sets()) report.rule_files.push_back(set.id);
  report.rule_problems = std::move(loaded.warnings);

  std::optional<std::string> sheet;
  if (plugin.plugin.table) sheet = plugin.plugin.table->sheet;
  const std::vector<stdfs::path> folders = statement_folders(accounts);
  const RunInputs inputs{accounts, plugin, file_name,   password, replace_other.value_or(false),
                         folders,  *conn,  loaded.sets, sheet};
  report.files.reserve(listed.size());
  // Files run one after another on the same connection, so an earlier file's stored statement is
  // visible to the repeat checks of later ones.
  for (const StatementFileInfo& file : listed)
    report.files.push_back(run_file(inputs, secrets, file));
  return report;
}

}  // namespace odk::workflow
