// Building the sharing draft.
#include "library/share_draft.h"

#include <algorithm>

#include "config/resolved_settings.h"
#include "library/personal_data_scan.h"
#include "parse/parser_plugin.h"
#include "rules/rule_plugin.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/plugin_folder.h"

namespace odk::library {
namespace {

// Walks the string one code point at a time, since decode_utf8 advances pos. It is true at the
// first white-space code point, so non-ASCII spaces count as well.
bool has_white_space(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (text::is_white_space(text::decode_utf8(s, pos))) return true;
  return false;
}

// What the plugin's own text tells about it. The defaults (empty name, version 1, no library
// block, no tags) stand when that text does not parse.
struct OwnPlugin {
  std::string name;
  uint32_t version = 1;
  std::optional<plugin::LibraryInfo> library;
  bool has_tags = false;
};

// Parses the text as the given kind. A parse failure is swallowed here and the defaults are
// returned; validation in build_share_draft reports the fault instead.
OwnPlugin read_own(plugin::PluginKind kind, std::string_view text) {
  OwnPlugin own;
  if (kind == plugin::PluginKind::kParser) {
    if (auto plugin = parse::parse_plugin(text); plugin.ok())
      own = {plugin->name, plugin->version, plugin->library, false};
  } else if (auto plugin = rules::parse(text); plugin.ok()) {
    // has_tags can only be true for a rule plugin, and build_share_draft turns it into a blocking
    // problem.
    own = {plugin->name, plugin->version, plugin->library, !plugin->tags.empty()};
  }
  return own;
}

// Trims the text fields. For a rule plugin it clears institution, statement type and domains,
// which its catalogue path does not use. A parser with no domains of its own takes the suggested
// ones. Blank domains are then dropped: [" @bank.ee ", "  "] becomes ["@bank.ee"].
plugin::LibraryInfo normalised(plugin::LibraryInfo info, plugin::PluginKind kind,
                               const DraftInput& input) {
  info.country = std::string(text::trim(info.country));
  info.institution = std::string(text::trim(info.institution));
  info.statement_type = std::string(text::trim(info.statement_type));
  info.maintainer = std::string(text::trim(info.maintainer));
  if (kind == plugin::PluginKind::kRule) {
    info.institution.clear();
    info.statement_type.clear();
    info.email_domains.clear();
  } else if (info.email_domains.empty()) {
    info.email_domains = input.suggested_email_domains;
  }
  std::vector<std::string> domains;
  for (const std::string& d : info.email_domains)
    if (std::string_view t = text::trim(d); !t.empty()) domains.emplace_back(t);
  info.email_domains = std::move(domains);
  // A missing or blank author becomes "Anonymous" with an empty link. Otherwise both the name and
  // the link are trimmed.
  if (!info.author || text::is_blank(info.author->name))
    info.author = plugin::Author{"Anonymous", ""};
  else
    info.author = plugin::Author{std::string(text::trim(info.author->name)),
                                 std::string(text::trim(info.author->link))};
  if (info.maintainer.empty()) info.maintainer = std::string(kDefaultMaintainer);
  // updated is always overwritten with today, whatever the block held.
  info.updated = input.today;
  return info;
}

// A parser goes to country/institution/statementType-parser.yaml, each part slugged. A rule goes
// under country/rules/ and keeps its file name when that already ends in "-rule.yaml"; otherwise
// it gets its slugged plugin name plus "-rule.yaml".
std::string catalogue_path(plugin::PluginKind kind, const plugin::LibraryInfo& info,
                           const std::string& file_name, const std::string& plugin_name) {
  if (kind == plugin::PluginKind::kParser)
    return plugin::slug(info.country) + "/" + plugin::slug(info.institution) + "/" +
           plugin::slug(info.statement_type) + "-parser.yaml";
  if (file_name.ends_with("-rule.yaml")) return plugin::slug(info.country) + "/rules/" + file_name;
  return plugin::slug(info.country) + "/rules/" + plugin::slug(plugin_name) + "-rule.yaml";
}

}  // namespace

std::optional<std::string> sender_domain(std::string_view address) {
  std::string_view trimmed = text::trim(address);
  const size_t at = trimmed.rfind('@');
  if (at != std::string_view::npos) trimmed = trimmed.substr(at + 1);
  std::string domain(text::trim(trimmed));
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (domain.empty() || domain.find('.') == std::string::npos || has_white_space(domain))
    return std::nullopt;
  return "@" + domain;
}

void to_json(Json& out, const ShareDraft& draft) {
  out = Json::object();
  out["kind"] = to_json(draft.kind);
  out["pluginName"] = draft.plugin_name;
  out["version"] = draft.version;
  out["library"] = to_json(draft.library);
  out["suggestedEmailDomains"] = draft.suggested_email_domains;
  out["path"] = draft.path;
  out["yaml"] = draft.yaml;
  out["problems"] = draft.problems;
  // lastShared is an explicit null rather than absent when the file has no record.
  out["lastShared"] = draft.last_shared ? Json(*draft.last_shared) : Json(nullptr);
}

ShareDraft build_share_draft(const DraftInput& input,
                             const std::optional<plugin::LibraryInfo>& details) {
  const OwnPlugin own = read_own(input.kind, input.text);
  ShareDraft draft;
  draft.kind = input.kind;
  draft.plugin_name = own.name;
  draft.version = own.version;
  draft.suggested_email_domains = input.suggested_email_domains;
  // Caller details replace the file's own block whole; they are not merged field by field.
  draft.library = normalised(details ? *details : own.library.value_or(plugin::LibraryInfo{}),
                             input.kind, input);
  // Validation, checks and sharing all use this text, with the normalised block written in, so
  // each problem refers to what would be sent.
  draft.yaml = plugin::with_library(input.text, draft.library);

  // Problems accumulate in this order: validation, missing library fields, rule tags, personal
  // data. Any single entry makes share_send refuse.
  draft.problems = workflow::validate(input.kind, input.file_name, draft.yaml);
  auto required = [&](const char* field, const std::string& value) {
    if (value.empty())
      draft.problems.push_back(std::string("library.") + field +
                               ": required for plugins in the library");
  };
  // These checks run after normalisation, so a field of only spaces counts as missing.
  required("country", draft.library.country);
  if (input.kind == plugin::PluginKind::kParser) {
    required("institution", draft.library.institution);
    required("statementType", draft.library.statement_type);
  }
  if (input.kind == plugin::PluginKind::kRule && own.has_tags)
    draft.problems.emplace_back(
        "This rule plugin has tags (emergency fund, goals, accounts). Those are personal and never "
        "shared: move general category rules into a rule plugin of their own.");
  // The scan covers the whole draft text, the written library block included.
  for (const Finding& finding : personal_data_findings(draft.yaml))
    draft.problems.push_back(finding_message(finding));

  // A rule plugin whose text does not parse has an empty own.name here.
  draft.path = catalogue_path(input.kind, draft.library, input.file_name, own.name);
  // The last share is looked up by file name, not by catalogue path.
  if (auto it = input.shared.find(input.file_name); it != input.shared.end())
    draft.last_shared = it->second;
  return draft;
}

Result<LoadedDraft> load_share_draft(config::SharedStore& store, const std::string& file_name,
                                     const std::optional<plugin::LibraryInfo>& details) {
  const std::filesystem::path folder = config::settings(store).plugins_dir;
  // Read and, with saveDetails, written back: refused like every plugin writer when it is a link
  // that leads outside the folder.
  ODK_ASSIGN_OR_RETURN(const std::filesystem::path file, workflow::plugin_file(folder, file_name));
  // The kind comes from the file name alone, after plugin_file has checked the name.
  const std::optional<plugin::PluginKind> kind = plugin::plugin_kind_of(file_name);
  if (!kind) return AppError::invalid("not a plugin file");
  DraftInput input;
  input.file_name = file_name;
  input.kind = *kind;
  ODK_ASSIGN_OR_RETURN(input.text, plugin::read_plugin_file(file));
  // Invalid UTF-8 is reported as an Io error, like an unreadable file.
  if (!text::is_valid_utf8(input.text))
    return AppError::io_message("stream did not contain valid UTF-8");
  {
    // The lock is held only while the accounts are scanned. Sorting happens after it is released.
    auto guard = store.lock();
    for (const auto& account : guard->file().accounts)
      for (const auto& sender : account.senders)
        if (sender.parser_plugin && *sender.parser_plugin == file_name)
          if (auto domain = sender_domain(sender.address))
            input.suggested_email_domains.push_back(std::move(*domain));
  }
  auto& domains = input.suggested_email_domains;
  // Sort plus unique gives the sorted list without repeats that ShareDraft promises: two senders
  // at @bank.ee give one entry.
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  input.today = text::local_time_now("%Y-%m-%d");
  // A missing or faulty records file gives an empty map, so last_shared is simply absent.
  input.shared = load_shared_records(folder);
  return LoadedDraft{build_share_draft(input, details), file};
}

Result<ShareDraft> share_prepare(config::SharedStore& store, const std::string& file_name,
                                 const std::optional<plugin::LibraryInfo>& details) {
  ODK_ASSIGN_OR_RETURN(LoadedDraft loaded, load_share_draft(store, file_name, details));
  // Only the draft is returned; the file path is kept for share_send.
  return std::move(loaded.draft);
}

}  // namespace odk::library
