// The sharing draft of one plugin file: its text with a completed library block written in, the
// path it would get in the library, the sender domains the user's watched senders suggest, the
// last share, and every problem that must be fixed before it may be shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_store.h"
#include "library/share_records.h"
#include "plugin/library_info.h"
#include "plugin/plugin_files.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::library {

// The maintainer a shared plugin gets when its block names none: the plugin library's keeper.
inline constexpr std::string_view kDefaultMaintainer = "tarvo";

// "@" and the lower-cased domain of an address (its part after the last "@", or the whole trimmed
// address without one); none when that part is empty, has no "." or holds white space.
std::optional<std::string> sender_domain(std::string_view address);

struct ShareDraft {
  plugin::PluginKind kind = plugin::PluginKind::kParser;
  std::string plugin_name;                           // empty when the file does not parse
  uint32_t version = 1;                              // 1 when the file does not parse
  plugin::LibraryInfo library;                       // the normalised block, as written into `yaml`
  std::vector<std::string> suggested_email_domains;  // sorted, no repeats
  std::string path;                                  // the path in the library catalogue
  std::string yaml;                                  // the text that would be shared
  std::vector<std::string> problems;                 // empty: it may be shared
  std::optional<Shared> last_shared;
};
void to_json(Json& out, const ShareDraft& draft);

// What the draft is built from, gathered by load_share_draft.
struct DraftInput {
  std::string file_name;
  plugin::PluginKind kind = plugin::PluginKind::kParser;
  std::string text;
  std::vector<std::string> suggested_email_domains;
  std::string today;  // YYYY-MM-DD
  SharedRecords shared;
};

// Builds the draft: the details (or else the file's own block, or else an empty one) normalised
// and written into the text, then validated, checked for the fields the library needs, for rule
// tags and for personal data.
ShareDraft build_share_draft(const DraftInput& input,
                             const std::optional<plugin::LibraryInfo>& details);

struct LoadedDraft {
  ShareDraft draft;
  std::filesystem::path file;  // the plugin file the draft was built from
};

// The draft of a plugin file of the resolved plugins folder. Errors: the file name check's
// Invalid error, Invalid "not a plugin file" for a name of no kind, Io when it cannot be read.
// Writes nothing. The store is locked twice, briefly: for the settings and for the senders.
Result<LoadedDraft> load_share_draft(config::SharedStore& store, const std::string& file_name,
                                     const std::optional<plugin::LibraryInfo>& details);

// Command `share_prepare`.
Result<ShareDraft> share_prepare(config::SharedStore& store, const std::string& file_name,
                                 const std::optional<plugin::LibraryInfo>& details);

}  // namespace odk::library
