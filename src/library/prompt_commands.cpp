// Gathering what the prompts show: the plugin file and its problems, the accounts, the sample
// statement, the parser plugins and the stored rows categorised by the current rules.
#include "library/prompt_commands.h"

#include <map>

#include "config/resolved_settings.h"
#include "parse/extract.h"
#include "parse/plugin_compile.h"
#include "plugin/plugin_files.h"
#include "rules/rule_compile.h"
#include "rules/rule_sets.h"
#include "store/existing_db.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/json_record.h"
#include "util/text.h"
#include "workflow/plugin_file_commands.h"
#include "workflow/plugin_folder.h"

namespace odk::library {

namespace {

// For a new plugin, shown YAML must have one of these lines starting at column 0. "pdf:" or
// "table:" marks a parser draft, and "rules:" marks a rule draft.
constexpr std::string_view kParserSections[] = {"pdf:", "table:"};
constexpr std::string_view kRuleSections[] = {"rules:"};

// The plugin file a prompt is about, as its command resolves it.
struct PluginText {
  std::string file_name;
  std::string path_text;
  std::optional<std::string> shown;  // the YAML the prompt shows
  bool update = false;
};

Result<PluginText> plugin_text(const std::filesystem::path& plugins_dir,
                               const std::optional<std::string>& file_name,
                               const std::string& new_name,
                               const std::optional<std::string>& current_yaml,
                               plugin::PluginKind kind,
                               std::span<const std::string_view> sections) {
  // The plugins folder is ensured before anything else, so a first prompt works before any plugin
  // exists.
  ODK_TRY(workflow::ensure_dir(plugins_dir));
  PluginText out;
  // Without a given file name, one is made from the new name, or from "new" when the new name is
  // blank.
  out.file_name = file_name
                      ? *file_name
                      : plugin::file_name_for(text::is_blank(new_name) ? "new" : new_name, kind);
  // The name is checked before it is joined to the folder, so the path built next uses a name that
  // has passed this check.
  ODK_TRY(plugin::check_file_name(out.file_name));
  const std::filesystem::path path = plugins_dir / out.file_name;
  out.path_text = text::path_text(path);
  std::optional<std::string> saved;
  auto read = plugin::read_plugin_file(path);
  // A file that cannot be read counts as none; one past the plugin size limit is refused.
  if (!read.ok() && read.error().kind() == AppError::Kind::kInvalid) return std::move(read).error();
  // Content that is not valid UTF-8 counts as no saved file.
  if (read.ok() && text::is_valid_utf8(read.value())) saved = std::move(read).value();
  // Update only when the caller named a file and that file was read, so a new name that happens to
  // match an unreadable file still counts as create.
  out.update = file_name.has_value() && saved.has_value();
  // Non-blank YAML sent by the caller wins over the saved file. Blank YAML falls back to the saved
  // content.
  if (current_yaml && !text::is_blank(*current_yaml))
    out.shown = *current_yaml;
  else
    out.shown = std::move(saved);
  // For a new plugin, shown YAML with none of the section lines is dropped. The prompt then shows
  // no draft and no problems.
  if (!out.update && out.shown && !prompt::has_line_starting_with(*out.shown, sections))
    out.shown.reset();
  return out;
}

bool password_note(const workflow::PasswordSource& source,
                   const std::vector<config::EmailAccount>& accounts) {
  using Kind = workflow::PasswordSource::Kind;
  // Auto mode needs a note only when some watched sender of some account has a file password.
  // Typed mode needs one only for a non-empty password.
  switch (source.kind) {
    case Kind::kNone: return false;
    case Kind::kSender: return true;
    case Kind::kTyped: return !source.password.empty();
    case Kind::kAuto:
      for (const config::EmailAccount& account : accounts)
        for (const config::WatchedSender& sender : account.senders)
          if (sender.has_file_password) return true;
      return false;
  }
  // This is reached only for a kind value outside the four cases.
  return false;
}

std::string category_label(const rules::Categorised& c) {
  std::string label(rules::kind_word(c.kind));
  // Missing parts are left out. Example: type "essential", category "Food" and subcategory
  // "Groceries" give the kind's word + " · essential · Food / Groceries".
  if (c.type) label += " · " + *c.type;
  if (c.category) label += " · " + *c.category;
  if (c.subcategory) label += " / " + *c.subcategory;
  return label;
}

}  // namespace

Result<PromptRequest> prompt_request_from_json(const Json& value) {
  json::Record record(value, "struct PromptRequest");
  PromptRequest out;
  // fileName, sampleFile, currentYaml and previewResults may be absent. newName and request
  // default to empty. statementsPath, password and includeSample are required.
  out.file_name = record.optional("fileName", &json::read_text);
  out.new_name = record.value_or("newName", std::string(), &json::read_text);
  out.statements_path = record.required("statementsPath", &json::read_text);
  out.password = record.required("password", &workflow::password_source_from_json);
  out.include_sample = record.required("includeSample", &json::read_bool);
  out.sample_file = record.optional("sampleFile", &json::read_text);
  out.request = record.value_or("request", std::string(), &json::read_text);
  out.current_yaml = record.optional("currentYaml", &json::read_text);
  out.preview_results = record.optional("previewResults", &prompt::preview_results_from_json);
  ODK_TRY(record.finish());
  return out;
}

Result<RulePromptRequest> rule_prompt_request_from_json(const Json& value) {
  json::Record record(value, "struct RulePromptRequest");
  RulePromptRequest out;
  out.file_name = record.optional("fileName", &json::read_text);
  out.new_name = record.value_or("newName", std::string(), &json::read_text);
  out.request = record.value_or("request", std::string(), &json::read_text);
  out.current_yaml = record.optional("currentYaml", &json::read_text);
  out.include_transactions = record.required("includeTransactions", &json::read_bool);
  ODK_TRY(record.finish());
  return out;
}

Result<std::string> build_prompt(config::SharedStore& store, config::Secrets& secrets,
                                 const PromptRequest& request) {
  const config::Settings settings = config::settings(store);
  ODK_ASSIGN_OR_RETURN(
      PluginText plugin,
      plugin_text(settings.plugins_dir, request.file_name, request.new_name, request.current_yaml,
                  plugin::PluginKind::kParser, kParserSections));
  std::vector<std::string> problems;
  if (plugin.shown) {
    parse::Compilation compiled = parse::compile_plugin_yaml(*plugin.shown);
    // Problems are kept only when compilation yields a Problems list. A compiled plugin leaves the
    // list empty.
    if (auto* found = std::get_if<parse::Problems>(&compiled)) problems = std::move(*found);
  }
  // The accounts are copied into a local vector. The password candidates and the password note
  // both read this copy.
  const std::vector<config::EmailAccount> accounts = store.lock()->file().accounts;

  std::optional<std::string> sample_name;
  std::string sample_text;
  if (request.include_sample) {
    std::string sample_path;
    // An explicit sample file wins. Otherwise the first statement file found is used, and an empty
    // folder is an Invalid error.
    if (request.sample_file) {
      sample_path = *request.sample_file;
    } else {
      ODK_ASSIGN_OR_RETURN(auto files, workflow::statement_files(request.statements_path));
      if (files.empty())
        return AppError::invalid("No PDF, CSV or Excel files found for the text sample");
      sample_path = files.front().path;
    }
    ODK_ASSIGN_OR_RETURN(auto candidates, workflow::password_candidates(request.password, accounts,
                                                                        sample_path, secrets));
    ODK_ASSIGN_OR_RETURN(SharedText bytes, parse::extract::read_file(sample_path));
    ODK_ASSIGN_OR_RETURN(parse::Content content,
                         workflow::read_with(sample_path, bytes, candidates, std::nullopt));
    const std::filesystem::path as_path(sample_path);
    // The display name is the file name when the path has one, else the whole path as lossy UTF-8.
    sample_name = as_path.has_filename() ? text::path_text(as_path.filename())
                                         : text::lossy_utf8(sample_path);
    const std::vector<std::string_view> pages = content.page_texts();
    for (size_t i = 0; i < pages.size(); ++i) {
      // Pages are joined with a single line feed each.
      if (i > 0) sample_text += '\n';
      sample_text += pages[i];
    }
  }

  // The trimmed path is a local string because input holds only a view of it. Every view put into
  // input (name, sample, problems, YAML) must outlive the build() call below.
  const std::string statements_path(text::trim(request.statements_path));
  prompt::PromptInput input;
  if (sample_name)
    input.sample = std::pair<std::string_view, std::string_view>(*sample_name, sample_text);
  if (plugin.shown) input.yaml = *plugin.shown;
  input.new_name = request.new_name;
  input.plugin_path = plugin.path_text;
  input.statements_path = statements_path;
  input.request = request.request;
  input.problems = problems;
  input.preview = request.preview_results ? &*request.preview_results : nullptr;
  input.update = plugin.update;
  input.password_note = password_note(request.password, accounts);
  return prompt::build(input);
}

Result<std::string> build_rule_prompt(config::SharedStore& store,
                                      const RulePromptRequest& request) {
  const config::Settings settings = config::settings(store);
  const std::filesystem::path plugins_dir = settings.plugins_dir;
  ODK_ASSIGN_OR_RETURN(PluginText plugin,
                       plugin_text(plugins_dir, request.file_name, request.new_name,
                                   request.current_yaml, plugin::PluginKind::kRule, kRuleSections));
  std::vector<std::string> problems;
  if (plugin.shown) {
    rules::RuleCompilation compiled = rules::compile_yaml(plugin.file_name, *plugin.shown);
    if (auto* found = std::get_if<rules::Problems>(&compiled)) problems = std::move(*found);
  }
  std::vector<std::string> parsers;
  // Only parser plugins are offered to the rule prompt as values for appliesTo.parsers.
  ODK_ASSIGN_OR_RETURN(std::vector<workflow::PluginInfo> plugins, workflow::list(plugins_dir));
  for (const workflow::PluginInfo& info : plugins)
    if (info.kind == plugin::PluginKind::kParser) parsers.push_back(info.file_name);

  std::optional<rules::EditedPlugin> edited;
  // The shown YAML and its file name go to load_rule_sets as the edited plugin. Only the rule sets
  // it returns are used; anything else it reports is not shown.
  if (plugin.shown) edited = rules::EditedPlugin{plugin.file_name, *plugin.shown};
  const rules::RuleSets sets = rules::load_rule_sets(plugins_dir, edited).sets;

  std::vector<store::StoredTx> stored;
  {
    // The connection lives only for this block. When there is no existing database, the stored
    // list stays empty, and a read failure becomes an Invalid error starting with "database: ".
    ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(settings));
    if (conn) {
      auto read = store::transactions(*conn, std::nullopt);
      if (!read) return AppError::invalid("database: " + read.error().display());
      stored = std::move(read).value();
    }
  }

  std::map<std::string, uint64_t> counts;
  std::vector<prompt::RulePromptTx> rows;
  rows.reserve(stored.size());
  for (const store::StoredTx& row : stored) {
    rules::RuleTx tx;
    tx.description = row.description;
    tx.parser = row.plugin;
    tx.date = row.date;
    tx.row_type = row.row_type;
    // A balance row is categorised by its balance, 0 when it has none. Other rows use their
    // amount. The prompt shows the same figure.
    tx.amount = row.row_type == parse::RowType::kBalance ? row.balance.value_or(0) : row.amount;
    prompt::RulePromptTx shown;
    shown.description = row.description;
    shown.amount = tx.amount;
    shown.balance_row = row.row_type == parse::RowType::kBalance;
    if (auto categorised = rules::categorise(sets, tx)) {
      shown.category = category_label(*categorised);
      // Labels are counted in a std::map, so the list built below is in byte order of labels.
      ++counts[*shown.category];
    }
    rows.push_back(std::move(shown));
  }
  const std::vector<std::pair<std::string, uint64_t>> count_list(counts.begin(), counts.end());

  prompt::RulePromptInput input;
  input.new_name = request.new_name;
  input.plugin_path = plugin.path_text;
  input.request = request.request;
  input.problems = problems;
  input.parsers = parsers;
  input.category_counts = count_list;
  if (plugin.shown) input.yaml = *plugin.shown;
  // The total counts every stored row, balance rows included, whether or not transactions are
  // listed.
  input.total = stored.size();
  // The rows are passed only when the request includes transactions. The local vector outlives the
  // build_rules() call.
  input.rows = request.include_transactions ? &rows : nullptr;
  input.update = plugin.update;
  return prompt::build_rules(input);
}

}  // namespace odk::library
