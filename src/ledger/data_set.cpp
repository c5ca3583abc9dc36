// Finding and reading the data sets of an Ondrake data folder.
#include "ledger/data_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::ledger {

namespace stdfs = std::filesystem;

const Record kNetworthHeader = {"id",     "type",      "category",        "description",
                                "amount", "monthYear", "isEmergencyFund", "goal"};
const Record kFlowHeader = {"id", "type", "category", "description", "amount", "monthYear"};
const Record kGoalsHeader = {"id",       "name",        "target",    "current",
                             "deadline", "description", "colorValue"};
const Record kAccountsHeader = {"id",       "name",         "balance",  "note",   "startDate",
                                "stopDate", "interestRate", "comments", "nominee"};

namespace {

constexpr std::string_view kPrefix = "networth_";
constexpr std::string_view kExtension = ".csv";

// Every file error is an Invalid error with the path in front of the reason.
AppError file_error(const stdfs::path& path, std::string_view reason) {
  return AppError::invalid(text::path_text(path) + ": " + std::string(reason));
}

// The file's text for reading; a read failure becomes "{path}: {reason}".
Result<std::string> read_text(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes.ok()) return file_error(path, bytes.error().detail());
  return std::move(bytes).value();
}

// Reads to the end; records that are empty or whose first field is blank are skipped, and a reader
// error carries the path.
Result<std::vector<Record>> records_after_header(const stdfs::path& path, CsvReader& reader) {
  std::vector<Record> rows;
  Record record;
  for (;;) {
    auto more = reader.next(record);
    if (!more.ok()) return file_error(path, more.error().detail());
    if (!*more) break;
    if (record.empty() || text::is_blank(record.front())) continue;
    rows.push_back(std::move(record));
  }
  return rows;
}

}  // namespace

// An exact, case-sensitive match against kBases.
bool is_base(std::string_view base) {
  return std::find(kBases.begin(), kBases.end(), base) != kBases.end();
}

// The file name is base, then suffix, then ".csv", joined to the folder.
stdfs::path data_file(const stdfs::path& folder, std::string_view base, std::string_view suffix) {
  std::string name(base);
  name += suffix;
  name += kExtension;
  return folder / name;
}

// Any stat failure, a missing file or an unreachable folder alike, counts as absent; stat follows
// symlinks.
bool has_metadata(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An unreadable folder gives an empty list, and an error during iteration ends the list with what
// was found so far; only regular files count.
std::vector<std::string> suffixes(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string name = text::lossy_utf8(it->path().filename().string());
    // Keeps the prefix and the extension from overlapping; "networth_.csv" still passes and yields
    // the suffix "_".
    if (name.size() < kPrefix.size() + kExtension.size()) continue;
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) continue;
    // "networth_home.csv" yields "_home"; the underscore of the prefix is put back in front.
    out.push_back("_" +
                  name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size()));
  }
  // Sorted so that read_files takes the smallest suffix; with "networth_b.csv" and
  // "networth_a.csv" present, that is "_a".
  std::sort(out.begin(), out.end());
  return out;
}

const OdkFile* OdkFiles::find(std::string_view base) const {
  // A linear scan that returns the first file with that base.
  for (const auto& [name, file] : files)
    if (name == base) return &file;
  return nullptr;
}

void to_json(Json& out, const OdkFiles& files) {
  out = Json::object();
  out["folder"] = files.folder;
  out["suffix"] = files.suffix ? Json(*files.suffix) : Json(nullptr);
  Json map = Json::object();
  for (const auto& [base, file] : files.files) {
    Json entry = Json::object();
    entry["header"] = file.header;
    entry["rows"] = file.rows;
    entry["hash"] = file.hash;
    map[base] = std::move(entry);
  }
  out["files"] = std::move(map);
}

Result<OdkFiles> read_files(const stdfs::path& folder) {
  OdkFiles out;
  out.folder = text::path_text(folder);
  const std::vector<std::string> found = suffixes(folder);
  // A folder without matching files is success, with no suffix and no files.
  if (found.empty()) return out;
  out.suffix = found.front();
  for (std::string_view base : kBases) {
    const stdfs::path path = data_file(folder, base, *out.suffix);
    // Bases whose file is absent are skipped and are not errors.
    if (!has_metadata(path)) continue;
    // One read serves the header, the rows and the hash, so all three describe the same bytes.
    ODK_ASSIGN_OR_RETURN(std::string content, read_text(path));
    CsvReader reader(content);
    OdkFile file;
    auto header = reader.next(file.header);
    if (!header.ok()) return file_error(path, header.error().detail());
    // Only the header names are trimmed; the row fields are kept as read.
    for (std::string& name : file.header) name = std::string(text::trim(name));
    ODK_ASSIGN_OR_RETURN(file.rows, records_after_header(path, reader));
    file.hash = hash::sha256_hex(content);
    out.files.emplace_back(std::string(base), std::move(file));
  }
  return out;
}

Result<std::vector<Record>> read_records(const stdfs::path& path) {
  // A missing file reads as no records, not as an error.
  if (!has_metadata(path)) return std::vector<Record>{};
  ODK_ASSIGN_OR_RETURN(std::string content, read_text(path));
  CsvReader reader(content);
  Record header;
  auto first = reader.next(header);
  if (!first.ok()) return file_error(path, first.error().detail());
  // The header is read only to step past it; it is not compared with anything.
  return records_after_header(path, reader);
}

Result<std::optional<std::string>> file_hash(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes.ok()) {
    // Only a missing file means no hash; any other read failure, such as a permission error, is an
    // error.
    if (bytes.error().os_error() == ENOENT) return std::optional<std::string>();
    return file_error(path, bytes.error().detail());
  }
  return std::optional<std::string>(hash::sha256_hex(*bytes));
}

}  // namespace odk::ledger
