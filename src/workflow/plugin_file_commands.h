// The commands with which the Parsers and Rules screens edit the plugin files of the plugins
// folder (list, read, save, move away, check a text, read a rule plugin into its record), and the
// listing of the statement files under a folder that parser runs are tried on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/shared_store.h"
#include "parse/file_type.h"
#include "plugin/plugin_files.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/plugin_folder.h"

namespace odk::workflow {

// Where deleted plugins go, inside the plugins folder.
inline constexpr std::string_view kDeletedFolder = ".deleted";

// Every plugin of the resolved plugins folder, which is first created and furnished with both
// format guides (workflow::list).
Result<std::vector<workflow::PluginInfo>> list_plugins(config::SharedStore& store);

// The text of one plugin file. A bad name is the name check's Invalid; a missing or unreadable
// file, or one that is not UTF-8, is Io.
Result<std::string> read_plugin(config::SharedStore& store, const std::string& file_name);

// Saves a plugin text, ending it with a line feed when it lacks one, and describes the saved file.
// Without `file_name` the plugin is new: its name is read from the text (as a rule plugin when
// `kind` is rule, else as a parser plugin; a reading error is Invalid with the reader's message),
// its file name made from that name, and a name that is taken already fails with Invalid
// "{} already exists. Select it in the list to update it." With `file_name` the file is created
// or replaced; `kind` then plays no part, the name tells it. A text with problems is Invalid with
// the problems one per line, and nothing is written. The plugins folder is furnished first (Io).
Result<workflow::PluginInfo> save_plugin(config::SharedStore& store,
                                         const std::optional<std::string>& file_name,
                                         const std::string& content,
                                         const std::optional<plugin::PluginKind>& kind);

// Moves a plugin file into ".deleted" of the plugins folder as "{local time} {file name}" (the
// time "%Y-%m-%d %H-%M-%S"; " (2)", " (3)", … added when a file of that name is there already)
// and answers the new path; the empty text when there is no such file, and then nothing is made.
Result<std::string> delete_plugin(config::SharedStore& store, const std::string& file_name);

// The problems of a plugin text, empty when it is valid. With `kind` rule the text is a rule
// plugin labelled with `file_name` ("new-rule.yaml" when absent); otherwise a parser plugin,
// whatever the file name says. Touches no file.
std::vector<std::string> validate_plugin(const std::string& content,
                                         const std::optional<plugin::PluginKind>& kind,
                                         const std::optional<std::string>& file_name);

// The rule plugin's record in the rule editor's JSON form; only the shape is checked. A reading
// error is Invalid with the reader's message.
Result<Json> parse_rule_plugin(const std::string& content);

// One statement file found under a folder.
struct StatementFileInfo {
  std::string path;      // the walked folder joined with the entry's name (lossy UTF-8)
  std::string relative;  // the path below the listing's root
  parse::FileType file_type = parse::FileType::kPdf;
  uint64_t size = 0;  // bytes; 0 when the file's metadata cannot be read
  bool operator==(const StatementFileInfo&) const = default;
};

// {"path","relative","fileType","size"}.
void to_json(Json& out, const StatementFileInfo& info);

inline constexpr int kStatementFileDepth = 6;
inline constexpr size_t kStatementFileLimit = 2000;

// The statement files (PDF, CSV, Excel by their extension) under `path`, trimmed first: for a
// folder, its files and those of its visible sub-folders down to six levels below it; for a
// single file, that file alone (nothing when it is no statement file or hidden). Names beginning
// with a dot are skipped, folders reached through links are walked, unreadable folders and entries
// add nothing, and at most 2000 files are collected. Sorted by `relative` byte by byte. A path
// whose metadata cannot be read is Invalid "{} doesn't exist". Touches no shared state.
Result<std::vector<StatementFileInfo>> statement_files(const std::string& path);

}  // namespace odk::workflow
