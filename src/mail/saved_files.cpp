// Saved statement files: naming, layout and the never-overwriting store.
#include "mail/saved_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/hash.h"
#include "util/text.h"

namespace odk::mail::fetch {

namespace stdfs = std::filesystem;

std::string_view save_status_word(SaveStatus status) {
  switch (status) {
    case SaveStatus::kSaved: return "saved";
    case SaveStatus::kAlreadySaved: return "alreadySaved";
    case SaveStatus::kFailed: return "failed";
  }
  return "failed";
}

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_reserved(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// The name split at its last dot, unless that dot is the first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

enum class Placed { kDone, kTaken };

// Creates `target` holding `bytes` only when nothing exists there yet. The bytes go to a temporary
// file first and are then hard-linked into place, so that no reader ever sees a half-written
// statement under its real name; where the file system has no hard links, an exclusive create
// takes its place.
Result<Placed> place_new(const stdfs::path& folder, const stdfs::path& target,
                         std::string_view bytes) {
  const stdfs::path temp = folder / (".odk-save-" + hash::uuid_v4() + ".part");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return AppError::io_errno(errno);
  ::close(fd);
  Status written = fs::write_file(temp, bytes);
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return std::move(written).error();
  }
  const int linked = ::link(temp.c_str(), target.c_str());
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return Placed::kDone;
  if (link_error == EEXIST) return Placed::kTaken;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP &&
      link_error != EMLINK && link_error != ENOSYS)
    return AppError::io_errno(link_error);

  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    if (errno == EEXIST) return Placed::kTaken;
    return AppError::io_errno(errno);
  }
  ::close(out);
  ODK_TRY(fs::write_file(target, bytes));
  return Placed::kDone;
}

}  // namespace

void to_json(Json& out, const FetchedFile& file) {
  out = Json::object();
  if (file.received) {
    const auto& d = *file.received;
    out["received"] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  } else {
    out["received"] = nullptr;
  }
  out["senderId"] = file.sender_id;
  out["sender"] = file.sender;
  out["institution"] = file.institution;
  out["subject"] = file.subject;
  out["fileName"] = file.file_name;
  out["path"] = json::or_null(file.path);
  out["save"] = save_status_word(file.save);
  out["message"] = json::or_null(file.message);
}

std::string safe_name(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  std::string replaced;
  replaced.reserve(trimmed.size());
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_utf8(trimmed, pos);
    // Bytes that are not UTF-8 decode to U+FFFD and are kept as they are.
    if (is_control(c) || is_reserved(c)) replaced.push_back('_');
    else replaced.append(trimmed.substr(start, pos - start));
  }
  std::string_view out = replaced;
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.remove_prefix(1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.remove_suffix(1);
  if (out.empty()) return "unnamed";
  return std::string(out);
}

std::string account_label(const config::EmailAccount& account) {
  return text::is_blank(account.label) ? account.email : account.label;
}

std::string sender_label(const config::WatchedSender& sender) {
  return text::is_blank(sender.institution) ? sender.address : sender.institution;
}

std::string file_prefix(const config::EmailAccount& account, const config::WatchedSender& sender) {
  return fmt::format("{} - {} - ", safe_name(account_label(account)),
                     safe_name(sender_label(sender)));
}

stdfs::path sender_folder(const config::EmailAccount& account,
                          const config::WatchedSender& sender) {
  return stdfs::path(std::string(text::trim(account.save_path))) / safe_name(sender_label(sender));
}

bool is_statement_file(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "pdf" || ext == "csv" || ext == "xls" || ext == "xlsx";
}

std::string one_component(std::string_view name) {
  bool harmless = !name.empty() && name != "." && name != "..";
  size_t pos = 0;
  while (harmless && pos < name.size()) {
    const char32_t c = text::decode_utf8(name, pos);
    if (c == '/' || is_control(c)) harmless = false;
  }
  return harmless ? std::string(name) : safe_name(name);
}

Result<SavedPath> save_file(const stdfs::path& folder, std::string_view name,
                            std::string_view bytes) {
  ODK_TRY(fs::create_dirs(folder));
  const std::string component = one_component(name);
  const auto [stem, extension] = split_extension(component);
  for (uint32_t n = 1;; ++n) {
    const std::string candidate =
        n == 1 ? component : fmt::format("{} ({}){}", stem, n, extension);
    const stdfs::path path = folder / candidate;
    // Every candidate is one component joined to the folder; refuse anything else outright.
    if (path.parent_path() != folder || path.filename() != candidate)
      return AppError::invalid(fmt::format("'{}' is not a file name", text::lossy_utf8(candidate)));
    for (;;) {
      Result<std::string> existing = fs::read_file(path);
      if (existing.ok()) {
        if (*existing == bytes) return SavedPath{path, true};
        break;  // different content: try the next number
      }
      if (existing.error().os_error() != ENOENT) return std::move(existing).error();
      ODK_ASSIGN_OR_RETURN(const Placed placed, place_new(folder, path, bytes));
      if (placed == Placed::kDone) return SavedPath{path, false};
      // Another writer took the name in between: look at what it stored.
    }
    if (n == UINT32_MAX) return AppError::io_message("no free file name is left");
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
  Result<std::string> bytes = fs::read_file(local_path);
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
