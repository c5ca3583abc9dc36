// The Ondrake data folder: which files make up a data set, how the active data set is found, and
// reading its files with the hashes that later tell whether a file changed.
// Every service looks only at entries directly inside the folder and keeps no state.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/ledger_csv.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::ledger {

// The nine file bases of a data set, in reading (and edit-backup) order.
inline constexpr std::array<std::string_view, 9> kBases = {
    "networth", "income",  "expense",  "goals",         "ef",
    "settings", "planned", "accounts", "transfer_rules"};

bool is_base(std::string_view base);

// The headers the program writes.
extern const Record kNetworthHeader;  // 8 columns
extern const Record kFlowHeader;      // income and expense, 6 columns
extern const Record kGoalsHeader;     // 7 columns
extern const Record kAccountsHeader;  // 9 columns

// "{base}{suffix}.csv" inside the folder.
std::filesystem::path data_file(const std::filesystem::path& folder, std::string_view base,
                                std::string_view suffix);

// True when the file system can give the path's metadata (following symbolic links).
bool has_metadata(const std::filesystem::path& path);

// The suffixes of the folder's data sets ("_" and what lies between "networth_" and ".csv" in a
// regular file's name), in ascending byte order; the first is the active data set. A missing or
// unreadable folder has none.
std::vector<std::string> suffixes(const std::filesystem::path& folder);

// One file of a data set as read.
struct OdkFile {
  Record header;             // trimmed names
  std::vector<Record> rows;  // as read_records gives them
  std::string hash;          // file_hash of its bytes
};

// The active data set of a folder: its suffix (none without a data set) and its files that exist,
// in base order.
struct OdkFiles {
  std::string folder;
  std::optional<std::string> suffix;
  std::vector<std::pair<std::string, OdkFile>> files;
  const OdkFile* find(std::string_view base) const;
};

// {"folder","suffix","files":{base:{"header","rows","hash"}}}.
void to_json(Json& out, const OdkFiles& files);

// Reads every existing file of the active data set. Fails (Invalid "{path}: {reason}") at the
// first file, in base order, that cannot be read; nothing is answered then.
Result<OdkFiles> read_files(const std::filesystem::path& folder);

// The data records of a file after its header: records without a field or with a blank first
// field are dropped, the rest returned untrimmed. A missing file has no records. Failures are
// Invalid "{path}: {reason}".
Result<std::vector<Record>> read_records(const std::filesystem::path& path);

// SHA-256 of the file's bytes, 64 lower-case hex digits; none when the file does not exist;
// Invalid "{path}: {os error}" when it cannot be read otherwise.
Result<std::optional<std::string>> file_hash(const std::filesystem::path& path);

}  // namespace odk::ledger
