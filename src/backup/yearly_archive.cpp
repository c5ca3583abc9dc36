// Figures of the statements folder and its yearly archives.
#include "backup/yearly_archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "backup/backup_archive.h"
#include "backup/passwords.h"
#include "config/appdata.h"
#include "config/resolved_settings.h"
#include "util/json.h"
#include "util/text.h"
#include "util/zip.h"

namespace odk::backup {
namespace stdfs = std::filesystem;
namespace {

// A name passes when it has seven characters, its first four are digits and its fifth is '-', as
// in "2023-04"; those first four then serve as the year.
bool is_month_name(const std::string& name) {
  return name.size() == 7 &&
         std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
         name[4] == '-';
}

// A file that is missing or unreadable counts as 0 bytes, so one bad file does not stop a total.
uint64_t size_or_zero(const stdfs::path& path) {
  std::error_code ec;
  const auto size = stdfs::file_size(path, ec);
  return ec ? 0 : size;
}

// The entries of a folder that pass `keep`; none when it cannot be read.
template <typename Keep>
std::vector<stdfs::directory_entry> entries(const stdfs::path& folder, Keep keep) {
  // A folder that cannot be opened gives no entries; an error while listing stops with the entries
  // read so far.
  std::vector<stdfs::directory_entry> out;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (keep(*it)) out.push_back(*it);
  return out;
}

bool is_folder(const stdfs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

}  // namespace

std::vector<StatementFile> statement_files(const stdfs::path& statements) {
  std::vector<StatementFile> out;
  for (const auto& sender : entries(statements, [](const stdfs::directory_entry& e) {
         const std::string name = e.path().filename().string();
         return is_folder(e) && !name.starts_with(".") && name != "Archive";
       })) {
    for (const auto& month : entries(sender.path(), [](const stdfs::directory_entry& e) {
           return is_folder(e) && is_month_name(e.path().filename().string());
         })) {
      const std::string month_name = month.path().filename().string();
      for (const auto& file : entries(month.path(), [](const stdfs::directory_entry& e) {
             std::error_code ec;
             return e.is_regular_file(ec);
           }))
        out.push_back({file.path(), month_name});
    }
  }
  return out;
}

void to_json(Json& out, const YearFiles& y) {
  out = Json::object();
  out["year"] = y.year;
  out["files"] = y.files;
  out["bytes"] = y.bytes;
  out["archived"] = y.archived;
}

void to_json(Json& out, const AppFolderInfo& info) {
  out = Json::object();
  out["folder"] = info.folder;
  out["oldStatements"] = info.old_statements;
  out["statementsBytes"] = info.statements_bytes;
  out["statementsFiles"] = info.statements_files;
  out["databaseBytes"] = info.database_bytes;
  out["exportFiles"] = info.export_files;
  out["exportBytes"] = info.export_bytes;
  out["years"] = info.years;
  out["oldestMonth"] = info.oldest_month ? Json(*info.oldest_month) : Json(nullptr);
}

Result<AppFolderInfo> app_folder_info(Store& store, const Result<stdfs::path>& base_folder) {
  if (!base_folder.ok()) return invalid(base_folder.error());
  AppFolderInfo info;
  info.old_statements = text::path_text(*base_folder / "ODK Statements");
  // The folder is read once under the store's lock, and every later path is built from it.
  const stdfs::path app_folder = store.lock()->folder();
  const stdfs::path statements = app_folder / "Statements";
  ODK_ASSIGN_OR_RETURN(auto files, config::list_files(statements));
  info.statements_files = files.size();
  for (const auto& rel : files) info.statements_bytes += size_or_zero(statements / rel);
  info.database_bytes = size_or_zero(config::settings(store).database_path);
  ODK_ASSIGN_OR_RETURN(const ExportEstimate estimate, estimate_export(app_folder, true));
  info.export_files = estimate.files;
  info.export_bytes = estimate.bytes;
  info.folder = text::path_text(app_folder);

  // Keyed by the year text, so the map is in ascending order; the loop at the end copies it out
  // newest first.
  std::map<std::string, YearFiles> years;
  for (const StatementFile& file : statement_files(statements)) {
    // Month names of the form YYYY-MM sort as text in date order, so the smallest string is the
    // oldest month.
    if (!info.oldest_month || file.month < *info.oldest_month) info.oldest_month = file.month;
    YearFiles& y = years[file.month.substr(0, 4)];
    y.year = file.month.substr(0, 4);
    ++y.files;
    y.bytes += size_or_zero(file.path);
  }
  for (const auto& e :
       entries(statements / "Archive", [](const stdfs::directory_entry&) { return true; })) {
    const std::string name = e.path().filename().string();
    // Only names of the form "2021.zip" (eight characters) count as yearly archives, and their
    // first four characters give the year.
    if (name.size() != 8 || !name.ends_with(".zip")) continue;
    YearFiles& y = years[name.substr(0, 4)];
    y.year = name.substr(0, 4);
    y.archived = true;
    // A year that still has loose files keeps their total; otherwise its bytes are the archive's
    // size.
    if (y.files == 0) y.bytes = size_or_zero(e.path());
  }
  for (auto it = years.rbegin(); it != years.rend(); ++it) info.years.push_back(it->second);
  return info;
}

Result<uint64_t> archive_year(const stdfs::path& statements, const std::string& year,
                              const std::string& current_year) {
  // The year must be exactly four ASCII digits.
  if (year.size() != 4 ||
      !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return invalid("not a year");
  // Both texts have four digits here, so comparing them as strings orders them as years: "2023" <
  // "2024".
  if (!(year < current_year)) return invalid("Only past years can be archived.");
  std::vector<StatementFile> files;
  for (auto& f : statement_files(statements))
    if (f.month.starts_with(year)) files.push_back(std::move(f));
  if (files.empty()) return invalid(fmt::format("No statement files for {}.", year));

  const stdfs::path folder = statements / "Archive";
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return invalid(AppError::io(ec));
  const stdfs::path target = folder / fmt::format("{}.zip", year);
  // symlink_status also sees a dangling link, so nothing already at the target name is replaced.
  if (stdfs::exists(stdfs::symlink_status(target, ec)))
    return invalid(fmt::format("{} already exists.", text::path_text(target)));
  std::vector<std::string> names;
  names.reserve(files.size());
  // The archive goes to ".{year}.zip.tmp" and takes its name only once it has been read back.
  auto writer = zip::FileWriter::create(target, std::time(nullptr));
  if (!writer.ok()) return invalid(writer.error());
  for (const StatementFile& f : files) {
    // Entry names are relative to Statements and use '/' only, e.g. "Bank/2023-04/a.pdf"; names[i]
    // stays paired with files[i] for the check below.
    std::string name = f.path.lexically_relative(statements).generic_string();
    std::replace(name.begin(), name.end(), '\\', '/');
    auto added = add_file(*writer, name, f.path);
    if (!added.ok()) return invalid(added.error());
    names.push_back(std::move(name));
  }
  Status finished = writer->finish();
  if (!finished.ok()) return invalid(finished.error());

  auto reader = zip::Reader::open_file(writer->temp());
  if (!reader.ok()) return invalid(reader.error());
  for (size_t i = 0; i < files.size(); ++i) {
    const zip::EntryInfo* entry = reader->find(names[i]);
    if (entry == nullptr)
      return invalid(fmt::format("{}: the ZIP archive has no entry '{}'", names[i], names[i]));
    // Each entry's recorded size must match its file on disk before anything is deleted.
    if (entry->size != size_or_zero(files[i].path))
      return invalid(fmt::format("{} didn't zip correctly; nothing was deleted", names[i]));
  }
  // Beyond the sizes, every entry's data must read back with a matching checksum.
  Status verified = reader->verify();
  if (!verified.ok())
    return invalid(fmt::format("{}; nothing was deleted", verified.error().detail()));

  // Only after the read-back passes does the archive take its final name, and only then are the
  // files removed.
  Status published = writer->publish();
  if (!published.ok()) return invalid(published.error());
  for (const StatementFile& f : files) {
    // Removal errors are ignored, so a file that cannot be removed simply stays in place.
    stdfs::remove(f.path, ec);
    stdfs::remove(f.path.parent_path(), ec);  // only succeeds once the folder is empty
  }
  return static_cast<uint64_t>(files.size());
}

Result<uint64_t> archive_statement_year(Store& store, const std::string& year) {
  const stdfs::path statements = store.lock()->folder() / "Statements";
  // The current year comes from local time, so a year becomes archivable once the local year has
  // moved past it.
  return archive_year(statements, year, text::local_time_now("%Y"));
}

}  // namespace odk::backup
