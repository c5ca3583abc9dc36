// Writing the backup archive of the application folder.
#include "backup/backup_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "backup/passwords.h"
#include "config/appdata.h"
#include "store/sqlite.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "util/zip.h"

namespace odk::backup {
namespace stdfs = std::filesystem;
namespace {

// Skips "" and "." components so that trailing and doubled separators do not matter.
std::vector<stdfs::path> parts(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

}  // namespace

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

Result<uint64_t> add_file(zip::FileWriter& writer, const std::string& name,
                          const stdfs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return AppError::io_errno(errno);
  std::error_code ec;
  const uint64_t size = stdfs::file_size(path, ec);
  if (ec) return AppError::io(ec);
  ODK_TRY(writer.begin(name, size));
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
    if (n == 0) {
      if (std::ferror(file.get())) return AppError::io_errno(errno);
      break;
    }
    total += n;
    if (total > size) break;
    ODK_TRY(writer.write(std::string_view(buf.data(), n)));
  }
  if (total != size)
    return AppError::io_message(
        fmt::format("{} changed while it was being read", text::path_text(path)));
  return total;
}

yaml::Node to_yaml(const Manifest& m) {
  yaml::Node out = yaml::Node::mapping();
  out.add("app", yaml::Node::text(m.app));
  out.add("formatVersion", yaml::Node::unsigned_integer(m.format_version));
  out.add("created", yaml::Node::text(m.created));
  out.add("sourceFolder", yaml::Node::text(m.source_folder));
  out.add("includesStatements", yaml::Node::boolean(m.includes_statements));
  out.add("includesPasswords", yaml::Node::boolean(m.includes_passwords));
  return out;
}

Result<Manifest> manifest_from_yaml(const yaml::Node& node) {
  constexpr std::string_view kKeys[] = {"app",          "formatVersion",      "created",
                                        "sourceFolder", "includesStatements", "includesPasswords"};
  yaml::Record r(node, "struct Manifest", kKeys, yaml::UnknownKeys::kSkip);
  Manifest m;
  m.app = r.required("app", yaml::read_text);
  m.format_version = r.required("formatVersion", yaml::read_u32);
  m.created = r.required("created", yaml::read_text);
  m.source_folder = r.required("sourceFolder", yaml::read_text);
  m.includes_statements = r.required("includesStatements", yaml::read_bool);
  m.includes_passwords = r.required("includesPasswords", yaml::read_bool);
  ODK_TRY(r.finish());
  return m;
}

void to_json(Json& out, const Manifest& m) {
  out = Json::object();
  out["app"] = m.app;
  out["formatVersion"] = m.format_version;
  out["created"] = m.created;
  out["sourceFolder"] = m.source_folder;
  out["includesStatements"] = m.includes_statements;
  out["includesPasswords"] = m.includes_passwords;
}

void to_json(Json& out, const ExportSummary& s) {
  out = Json::object();
  out["path"] = s.path;
  out["files"] = s.files;
  out["bytes"] = s.bytes;
  out["passwords"] = s.passwords;
  out["notIncluded"] = s.not_included;
  out["copiedAsIs"] = s.copied_as_is;
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    size_t keep = 9;
    if (digits.ends_with("000000"))
      keep = 3;
    else if (digits.ends_with("000"))
      keep = 6;
    out += "." + digits.substr(0, keep);
  }
  const long offset = tm.tm_gmtoff;
  const long abs_min = (offset < 0 ? -offset : offset) / 60;
  out += fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return out;
}

std::optional<stdfs::path> below(const stdfs::path& path, const stdfs::path& base) {
  const auto p = parts(path), b = parts(base);
  if (p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin())) return std::nullopt;
  stdfs::path rest;
  for (size_t i = b.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

bool left_out(const std::string& relative) {
  return relative.ends_with(".tmp") || relative.ends_with(".bak") ||
         relative.starts_with(".db-backups");
}

bool is_sqlite_file(const stdfs::path& path) {
  static constexpr std::string_view kMagic("SQLite format 3\0", 16);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char head[16];
  return std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
         std::string_view(head, sizeof head) == kMagic;
}

// The write-ahead log, shared-memory index and rollback journal beside a database belong to that
// database's live state; the snapshot below already holds what they add.
bool database_side_file(const stdfs::path& path) {
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    const std::string name = path.filename().string();
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::error_code ec;
      const stdfs::path main = path.parent_path() / name.substr(0, name.size() - suffix.size());
      if (stdfs::is_regular_file(main, ec) && is_sqlite_file(main)) return true;
    }
  }
  return false;
}

// The configuration file the archive begins with. Before anything has been saved there is none
// yet, which deserves words rather than the system's bare "No such file or directory".
Result<std::string> read_config(const stdfs::path& app_folder) {
  const stdfs::path path = app_folder / "config.yaml";
  Result<std::string> config = fs::read_file(path);
  if (!config.ok() && config.error().os_error() == ENOENT)
    return AppError::invalid(fmt::format(
        "Nothing to back up yet: there is no settings file {} (save a setting or an account first)",
        text::path_text(path)));
  return config;
}

bool present(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

Status vacuum_into(Result<store::Connection> opened, const stdfs::path& scratch) {
  std::error_code ec;
  stdfs::remove(scratch, ec);
  ODK_ASSIGN_OR_RETURN(store::Connection conn, std::move(opened));
  ODK_TRY(conn.exec("PRAGMA busy_timeout = 10000"));
  ODK_ASSIGN_OR_RETURN(store::Statement vacuum, conn.prepare("VACUUM INTO ?1"));
  ODK_TRY(vacuum.bind(1, text::path_text(scratch)));
  return vacuum.run();
}

// What tells whether a file changed while it was read.
struct FileMark {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileMark& o) const {
    return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

std::optional<FileMark> mark_of(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMark{st.st_ino, st.st_size, st.st_mtim};
}

// A data update may write the database while the archive is made, and committed changes can still
// sit in its write-ahead log, so the file's bytes alone are not a sound copy. The database engine
// writes a consistent snapshot into `scratch` instead.
Status snapshot_database(const stdfs::path& path, const stdfs::path& scratch) {
  // Without a log beside it no connection has the database open in write-ahead-log mode, and the
  // file alone holds every commit. An ordinary read-only open would make an empty log and index
  // beside it and leave them there, so the file is read as one that does not change; a writer
  // that came meanwhile shows as a log or a changed file, and the copy is then taken again the
  // ordinary way.
  const stdfs::path wal = path.string() + "-wal";
  if (!present(wal)) {
    const std::optional<FileMark> before = mark_of(path);
    Status taken = vacuum_into(store::Connection::open_immutable(path), scratch);
    if (!present(wal) && before && mark_of(path) == before) return taken;
  }
  return vacuum_into(store::Connection::open_read_only(path), scratch);
}

struct Added {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Stores the database under its own entry name: the snapshot, or, when the engine cannot read the
// file (a damaged database is exactly when a backup matters), the file as it is on disk together
// with the log or journal beside it, and a line for the summary that says so.
Result<Added> add_database(zip::FileWriter& writer, const std::string& name,
                           const stdfs::path& path, const stdfs::path& scratch,
                           std::vector<std::string>& copied_as_is) {
  struct RemoveOnExit {
    const stdfs::path& path;
    ~RemoveOnExit() {
      std::error_code ignored;
      stdfs::remove(path, ignored);
    }
  } remove_scratch{scratch};
  Status snapshot = snapshot_database(path, scratch);
  if (snapshot.ok()) {
    ODK_ASSIGN_OR_RETURN(const uint64_t size, add_file(writer, name, scratch));
    return Added{1, size};
  }
  ODK_ASSIGN_OR_RETURN(const uint64_t size, add_file(writer, name, path));
  Added added{1, size};
  for (std::string_view suffix : {"-wal", "-journal"}) {
    const stdfs::path side = path.parent_path() / (path.filename().string() + std::string(suffix));
    std::error_code ec;
    if (!stdfs::is_regular_file(stdfs::symlink_status(side, ec))) continue;
    ODK_ASSIGN_OR_RETURN(const uint64_t side_size,
                         add_file(writer, name + std::string(suffix), side));
    ++added.files;
    added.bytes += side_size;
  }
  copied_as_is.push_back(fmt::format(
      "{} could not be read as a database ({}); it was stored as it is on disk, with its log", name,
      snapshot.error().detail()));
  return added;
}

// Calls `take(entry name, path, whether it is a database)` for each file the archive stores from
// Plugins and, with `include_statements`, Statements, in order; stops at the first failure.
template <typename Take>
Result<void> for_each_exported(const stdfs::path& app_folder, bool include_statements, Take take) {
  std::vector<std::string> folders = {"Plugins"};
  if (include_statements) folders.push_back("Statements");
  for (const std::string& folder : folders) {
    ODK_ASSIGN_OR_RETURN(auto files, config::list_files(app_folder / folder));
    for (const stdfs::path& rel : files) {
      std::string name = rel.string();
      if (left_out(name)) continue;
      std::replace(name.begin(), name.end(), '\\', '/');
      const stdfs::path path = app_folder / folder / rel;
      if (folder == "Statements" && database_side_file(path)) continue;
      ODK_TRY(take(fmt::format("{}/{}", folder, name), path,
                   folder == "Statements" && is_sqlite_file(path)));
    }
  }
  return {};
}

Result<ExportEstimate> estimate_export(const stdfs::path& app_folder, bool include_statements) {
  ExportEstimate estimate;
  ODK_TRY(for_each_exported(app_folder, include_statements,
                            [&](const std::string&, const stdfs::path& path, bool) -> Result<void> {
                              std::error_code ec;
                              const auto size = stdfs::file_size(path, ec);
                              ++estimate.files;
                              if (!ec) estimate.bytes += size;
                              return {};
                            }));
  return estimate;
}

namespace {

constexpr std::string_view kCopyRecord = "copying-to.txt";

// Removes the staging area however the export ends.
struct StagingCleanup {
  stdfs::path folder;
  ~StagingCleanup() {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
  }
};

// Puts the finished archive over the destination: one rename when both lie on one file system.
// Across file systems it is copied through a temporary file beside the destination, whose path is
// recorded in the staging area meanwhile so that the next start removes it after a stop.
Status move_into_place(const stdfs::path& finished, const stdfs::path& dest,
                       const stdfs::path& staging) {
  Status renamed = fs::rename_durably(finished, dest);
  if (renamed.ok() || renamed.error().os_error() != EXDEV) return renamed;
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile out, fs::AtomicFile::begin(dest));
  ODK_TRY(fs::write_atomic(staging / std::string(kCopyRecord), out.temp().native()));
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(finished.c_str(), "rb"));
  if (!in) return AppError::io_errno(errno);
  std::string buf(1 << 20, '\0');
  while (const size_t n = std::fread(buf.data(), 1, buf.size(), in.get()))
    ODK_TRY(out.write(std::string_view(buf.data(), n)));
  if (std::ferror(in.get())) return AppError::io_errno(errno);
  return out.commit();
}

}  // namespace

void clean_export_staging(const stdfs::path& app_folder) {
  const stdfs::path staging = app_folder / std::string(kExportStaging);
  if (auto record = fs::read_file(staging / std::string(kCopyRecord)); record.ok()) {
    const stdfs::path copy(*record);
    std::error_code ec;
    if (fs::is_temp_name(copy.filename().string(),
                         [](std::string_view name) { return !name.empty(); }) &&
        stdfs::is_regular_file(stdfs::symlink_status(copy, ec)))
      stdfs::remove(copy, ec);
  }
  std::error_code ec;
  stdfs::remove_all(staging, ec);
}

Status check_destination(const stdfs::path& dest, const stdfs::path& config,
                         const stdfs::path& app_folder, const stdfs::path& database) {
  std::error_code ec;
  const stdfs::path where = stdfs::weakly_canonical(stdfs::absolute(dest, ec), ec);
  const auto same = [&](const stdfs::path& own) {
    std::error_code own_ec;
    if (!ec && stdfs::weakly_canonical(stdfs::absolute(own, own_ec), own_ec) == where && !own_ec)
      return true;
    return stdfs::equivalent(dest, own, own_ec) && !own_ec;
  };
  const stdfs::path defaults = app_folder / "Statements" / "transactions.sqlite";
  for (const stdfs::path& file : {config, app_folder / "config.yaml", database, defaults}) {
    bool own = same(file);
    for (std::string_view side : {"-wal", "-shm", "-journal"})
      own = own || same(file.string() + std::string(side));
    if (own)
      return AppError::invalid(
          fmt::format("{} is one of this program's own files; choose another file for the backup",
                      text::path_text(dest)));
  }
  const stdfs::file_status status = stdfs::symlink_status(dest, ec);
  if (stdfs::exists(status) && !stdfs::is_regular_file(status))
    return AppError::invalid(fmt::format(
        "{} is not a regular file; choose another file for the backup", text::path_text(dest)));
  return {};
}

Result<ExportSummary> export_to(const stdfs::path& app_folder, const stdfs::path& dest,
                                const Manifest& manifest,
                                const std::optional<std::string>& passwords_yaml) {
  ODK_ASSIGN_OR_RETURN(std::string manifest_text, yaml::write(to_yaml(manifest)));
  ODK_ASSIGN_OR_RETURN(const std::string config, read_config(app_folder));
  // Everything is made in the staging area; only the finished archive reaches the destination.
  const stdfs::path staging = app_folder / std::string(kExportStaging);
  clean_export_staging(app_folder);
  ODK_TRY(fs::create_dirs(staging));
  StagingCleanup cleanup{staging};
  ODK_ASSIGN_OR_RETURN(zip::FileWriter writer,
                       zip::FileWriter::create(staging / "archive.zip", std::time(nullptr)));
  ODK_TRY(writer.begin("manifest.yaml", manifest_text.size()));
  ODK_TRY(writer.write(manifest_text));
  ODK_TRY(writer.begin("config.yaml", config.size()));
  ODK_TRY(writer.write(config));
  ExportSummary summary;
  ODK_TRY(for_each_exported(
      app_folder, manifest.includes_statements,
      [&](const std::string& entry, const stdfs::path& path, bool database) -> Result<void> {
        Added added;
        if (database) {
          const stdfs::path scratch = staging / "snapshot.sqlite";
          ODK_ASSIGN_OR_RETURN(added,
                               add_database(writer, entry, path, scratch, summary.copied_as_is));
        } else {
          ODK_ASSIGN_OR_RETURN(added.bytes, add_file(writer, entry, path));
          added.files = 1;
        }
        summary.files += added.files;
        summary.bytes += added.bytes;
        return {};
      }));
  if (passwords_yaml) {
    ODK_TRY(writer.begin("passwords.yaml", passwords_yaml->size()));
    ODK_TRY(writer.write(*passwords_yaml));
  }
  ODK_TRY(writer.finish());
  ODK_TRY(move_into_place(writer.temp(), dest, staging));
  return summary;
}

Result<ExportSummary> export_backup(Store& store, config::Secrets& secrets, const std::string& dest,
                                    bool include_statements,
                                    const std::optional<std::string>& passphrase) {
  ODK_ASSIGN_OR_RETURN(std::optional<std::string> pass, export_passphrase(passphrase));
  auto guard = store.lock();
  {
    const std::string database(text::trim(guard->file().settings.database_path));
    ODK_TRY(check_destination(dest, guard->path(), guard->folder(),
                              database.empty()
                                  ? guard->folder() / "Statements" / "transactions.sqlite"
                                  : stdfs::path(database)));
  }
  std::optional<std::string> passwords_yaml;
  uint64_t passwords = 0;
  if (pass) {
    ODK_ASSIGN_OR_RETURN(auto entries, secrets.collect(guard->file().accounts));
    ODK_ASSIGN_OR_RETURN(EncryptedPasswords sealed, encrypt(entries, *pass));
    ODK_ASSIGN_OR_RETURN(std::string text, yaml::write(to_yaml(sealed)));
    passwords_yaml = std::move(text);
    passwords = entries.size();
  }
  const stdfs::path app_folder = guard->folder();
  Manifest manifest;
  manifest.app = std::string(kAppName);
  manifest.format_version = kFormatVersion;
  manifest.created = rfc3339_local(std::chrono::system_clock::now());
  manifest.source_folder = text::path_text(app_folder);
  manifest.includes_statements = include_statements;
  manifest.includes_passwords = pass.has_value();

  ODK_ASSIGN_OR_RETURN(ExportSummary summary,
                       export_to(app_folder, dest, manifest, passwords_yaml));
  summary.path = dest;
  summary.passwords = passwords;
  if (include_statements) {
    const stdfs::path statements = app_folder / "Statements";
    std::set<std::string> outside;
    for (const auto& account : guard->file().accounts) {
      const std::string folder(text::trim(account.save_path));
      if (folder.empty() || below(folder, statements)) continue;
      outside.insert(folder);
    }
    summary.not_included.assign(outside.begin(), outside.end());
  }
  return summary;
}

}  // namespace odk::backup
