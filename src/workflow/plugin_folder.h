// The plugins folder as the program sees it: created and furnished with the two format guides,
// listed with each plugin's name, description and problems, and plugin texts validated by the
// compiler of their kind. The folder itself is the only record: nothing is cached between calls,
// no lock is held, and every function runs on its caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_files.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::workflow {

// One plugin file as the plugin list reports it.
struct PluginInfo {
  std::string file_name;  // the name inside the plugins folder
  std::string path;       // folder joined with the name, as text (lossy UTF-8)
  plugin::PluginKind kind = plugin::PluginKind::kParser;  // from the file name
  std::optional<std::string> name;                        // none when the text does not parse
  std::optional<std::string> description;                 // none when it does not parse or is empty
  std::vector<std::string> errors;  // the parse error, or the compiler's problems
  bool operator==(const PluginInfo&) const = default;
};

// {"fileName","path","kind","name","description","errors"}, always all six keys; an absent name
// or description is null.
Json to_json(const PluginInfo& info);
Json to_json(const std::vector<PluginInfo>& infos);
// The same through nlohmann's conversion, for command replies.
void to_json(Json& out, const PluginInfo& info);

// Creates the folder with its missing parents, then writes PLUGIN_FORMAT.md and RULE_FORMAT.md
// wherever the file there cannot be read or differs from the built-in guide; a guide that is
// current is not touched. Io error when the folder or a guide cannot be written (the second guide
// is not tried after the first failed).
Status ensure_dir(const std::filesystem::path& folder);

// Whether `file` (an entry directly inside `folder`) is a link that leads, link by link, to a place
// outside the folder, a dangling link included. Anything that is not a link leads nowhere.
bool leads_outside(const std::filesystem::path& folder, const std::filesystem::path& file);

// Where the plugin file `file_name` of the folder is read, written or moved away: the folder
// joined with the name, once the name has passed check_file_name (whose error is the result) and
// the entry of that name, when it is a link, leads to a place inside the folder. A link that leads
// elsewhere (dangling ones included) is Invalid "'{}' leads outside the plugins folder".
Result<std::filesystem::path> plugin_file(const std::filesystem::path& folder,
                                          std::string_view file_name);

// Every plugin file of the folder (regular files, links to them included), parser plugins first,
// then each kind by file name byte by byte. Furnishes the folder first (its error is the result);
// Io error when the folder cannot be listed. A file that cannot be read or is not UTF-8 is
// described as the empty text.
Result<std::vector<PluginInfo>> list(const std::filesystem::path& folder);

// Describes one plugin file whose text the caller has read; none when the name tells no kind.
// Never fails: every problem is an entry of `errors`.
std::optional<PluginInfo> info(const std::filesystem::path& folder, std::string_view file_name,
                               std::string_view text);

// Every problem of a plugin text, empty when it is valid: the one parse error, or the compiler's
// problems in its order. The file name matters for rule plugins only (rules are labelled with it).
std::vector<std::string> validate(plugin::PluginKind kind, std::string_view file_name,
                                  std::string_view text);

}  // namespace odk::workflow
