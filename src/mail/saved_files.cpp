// Saved statement files: the never-overwriting store.
#include "mail/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "parse/extract.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::mail::fetch {

namespace stdfs = std::filesystem;

using config::FetchedFile;
using config::file_prefix;
using config::is_statement_file;
using config::one_component;
using config::safe_name;
using config::SaveStatus;
using config::sender_folder;
using config::sender_label;

namespace {

// The name split at its last dot, unless that dot is the first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The longest name a saved file in `folder` may have, in bytes: what the file system takes, less
// the room of the temporary name it is written under first.
size_t name_limit(const stdfs::path& folder) {
  const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t limit = most > 0 ? static_cast<size_t>(most) : 255;
  return limit > fs::AtomicFile::kTempNameExtra * 2 ? limit - fs::AtomicFile::kTempNameExtra
                                                    : limit;
}

// The first `keep` bytes of `s`, or fewer so as not to split a character.
std::string cut_at_character(std::string_view s, size_t keep) {
  keep = std::min(keep, s.size());
  while (keep > 0 && keep < s.size() && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80)
    --keep;
  return std::string(s.substr(0, keep));
}

// `stem` followed by `suffix` (a number and the extension) in at most `limit` bytes: the stem is
// cut; a suffix that leaves the stem no room is cut with it.
std::string fitted_name(std::string_view stem, std::string_view suffix, size_t limit) {
  std::string whole = std::string(stem) + std::string(suffix);
  if (whole.size() <= limit) return whole;
  if (suffix.size() >= limit) return cut_at_character(whole, limit);
  return cut_at_character(stem, limit - suffix.size()) + std::string(suffix);
}

enum class Placed { kDone, kTaken };

Status write_to(int fd, std::string_view bytes) {
  fs::FileSystem& system = fs::file_system();
  while (!bytes.empty()) {
    size_t written = 0;
    if (const int err = system.write(fd, bytes, written); err != 0) {
      if (err == EINTR) continue;
      return AppError::io_errno(err);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::string> read_from(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Creates `target` holding `bytes` only when nothing exists there yet. The bytes go to a temporary
// file first, synced, and are then hard-linked into place, so that no reader ever sees a
// half-written statement under its real name; where the file system has no hard links, an
// exclusive create takes its place. Every call goes through the file-system seam.
Result<Placed> place_new(const stdfs::path& folder, const stdfs::path& target,
                         std::string_view bytes) {
  fs::FileSystem& system = fs::file_system();
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile file, fs::AtomicFile::begin(target));
  ODK_TRY(file.write(bytes));
  ODK_TRY(file.flush());
  const stdfs::path temp = file.release();
  const int link_error = system.link(temp, target);
  system.remove(temp);
  if (link_error == 0) {
    system.sync_folder(folder);
    return Placed::kDone;
  }
  if (link_error == EEXIST) return Placed::kTaken;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP &&
      link_error != EMLINK && link_error != ENOSYS)
    return AppError::io_errno(link_error);

  // An exclusive create never follows a link at the target: an entry of any kind there means taken.
  int out = -1;
  if (const int err = system.create(target, true, out); err != 0) {
    if (err == EEXIST) return Placed::kTaken;
    return AppError::io_errno(err);
  }
  Status stored = write_to(out, bytes);
  if (stored.ok())
    if (const int err = system.sync(out); err != 0) stored = AppError::io_errno(err);
  if (const int err = system.close(out); err != 0 && stored.ok()) stored = AppError::io_errno(err);
  if (!stored.ok()) {
    system.remove(target);  // created here, so no one else's file
    return std::move(stored).error();
  }
  return Placed::kDone;
}

enum class Found { kFree, kEqual, kTaken };

// What stands at `path`, looked at without following a link: nothing (free), a plain file holding
// exactly `bytes` (equal), or anything else — a file with other bytes, a link whether it resolves
// or not, a folder, a device (taken). Any other error, such as a file that may not be read, is
// returned.
Result<Found> look_at(const stdfs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Found::kFree;
    return AppError::io_errno(errno);
  }
  if (!S_ISREG(st.st_mode)) return Found::kTaken;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Replaced in between: a link now stands there, or the file is gone again.
    if (errno == ELOOP) return Found::kTaken;
    if (errno == ENOENT) return Found::kFree;
    return AppError::io_errno(errno);
  }
  Result<std::string> existing = read_from(fd);
  ::close(fd);
  if (!existing.ok()) return std::move(existing).error();
  return *existing == bytes ? Found::kEqual : Found::kTaken;
}

}  // namespace

Result<SavedPath> save_file(const stdfs::path& folder, std::string_view name,
                            std::string_view bytes) {
  constexpr int kLooksPerName = 8;
  ODK_TRY(fs::create_dirs(folder));
  const std::string component = one_component(name);
  const auto [stem, extension] = split_extension(component);
  // A name longer than the file system takes is cut, keeping its extension, the same way each
  // time, so that a statement fetched again is found under it.
  const size_t limit = name_limit(folder);
  for (uint32_t n = 1;; ++n) {
    const std::string candidate =
        n == 1 ? fitted_name(stem, extension, limit)
               : fitted_name(stem, fmt::format(" ({}){}", n, extension), limit);
    const stdfs::path path = folder / candidate;
    // Every candidate is one component joined to the folder; refuse anything else outright.
    if (path.parent_path() != folder || path.filename() != candidate)
      return AppError::invalid(fmt::format("'{}' is not a file name", text::lossy_utf8(candidate)));
    // A name another writer takes and frees again at once is looked at a few times, not for ever.
    for (int look = 0;; ++look) {
      ODK_ASSIGN_OR_RETURN(const Found found, look_at(path, bytes));
      if (found == Found::kEqual) return SavedPath{path, true};
      if (found == Found::kTaken || look == kLooksPerName) break;  // try the next number
      ODK_ASSIGN_OR_RETURN(const Placed placed, place_new(folder, path, bytes));
      if (placed == Placed::kDone) return SavedPath{path, false};
      // Another writer took the name in between: look at what it stored.
    }
    if (n == UINT32_MAX)
      return AppError::io_message(
          fmt::format("no free file name is left for '{}'", text::lossy_utf8(component)));
  }
}

FetchedFile add_file(const config::EmailAccount& account, const config::WatchedSender& sender,
                     std::string_view month, const stdfs::path& local_path) {
  FetchedFile record;
  record.sender_id = sender.id;
  record.sender = sender.address;
  record.institution = sender_label(sender);
  record.file_name = text::path_text(local_path.filename());

  const std::string prefix = file_prefix(account, sender);
  const std::string stored_name = record.file_name.starts_with(prefix)
                                      ? record.file_name
                                      : prefix + safe_name(record.file_name);
  const stdfs::path month_folder = sender_folder(account, sender) / one_component(month);

  if (!is_statement_file(record.file_name)) {
    record.message = "Not a PDF, CSV or Excel file";
    return record;
  }
  // Refused before it is copied: a file past the statement size limit could never be read.
  Result<SharedText> bytes = parse::extract::read_file(local_path);
  if (!bytes.ok()) {
    record.message = fmt::format("Could not read it: {}", bytes.error().detail());
    return record;
  }
  Result<SavedPath> saved = save_file(month_folder, stored_name, *bytes);
  if (!saved.ok()) {
    record.message = fmt::format("Could not save: {}", saved.error().detail());
    return record;
  }
  record.path = text::path_text(saved->path);
  record.save = saved->already ? SaveStatus::kAlreadySaved : SaveStatus::kSaved;
  return record;
}

}  // namespace odk::mail::fetch
