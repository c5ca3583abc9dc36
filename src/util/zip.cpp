// ZIP reading and writing over libarchive.
#include "util/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <fmt/format.h>

namespace odk::zip {
namespace {

struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  std::string out = text != nullptr ? text : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Result<ReadArchive> open_archive(std::string_view bytes) {
  ReadArchive a(archive_read_new());
  if (!a) return AppError::invalid("could not read the ZIP archive: out of memory");
  // The seekable reader takes the entry list from the central directory, which also knows the
  // sizes of entries written with data descriptors.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return AppError::invalid(fmt::format("not a ZIP archive: {}", error_text(a.get())));
  return a;
}

}  // namespace

Result<Reader> Reader::open(std::string_view bytes) {
  ODK_ASSIGN_OR_RETURN(ReadArchive a, open_archive(bytes));
  Reader reader(bytes);
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (reader.entries_.empty())
        return AppError::invalid(fmt::format("not a ZIP archive: {}", error_text(a.get())));
      return AppError::invalid(fmt::format("the ZIP archive is damaged: {}", error_text(a.get())));
    }
    EntryInfo info;
    const char* name = archive_entry_pathname(entry);
    info.name = name != nullptr ? name : "";
    info.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    info.is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    reader.entries_.push_back(std::move(info));
  }
  return reader;
}

const EntryInfo* Reader::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Result<std::string> Reader::read(std::string_view name, std::uint64_t max_size) const {
  const EntryInfo* info = find(name);
  if (info == nullptr) return AppError::invalid(fmt::format("the ZIP archive has no entry '{}'", name));
  const auto too_large = [&] {
    return AppError::invalid(
        fmt::format("the ZIP entry '{}' is larger than the limit of {} bytes", name, max_size));
  };
  if (info->size > max_size) return too_large();

  ODK_ASSIGN_OR_RETURN(ReadArchive a, open_archive(bytes_));
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF)
      return AppError::invalid(fmt::format("the ZIP archive has no entry '{}'", name));
    if (rc < ARCHIVE_WARN)
      return AppError::invalid(fmt::format("the ZIP archive is damaged: {}", error_text(a.get())));
    const char* entry_name = archive_entry_pathname(entry);
    if (entry_name != nullptr && name == entry_name) break;
  }

  std::string data;
  data.reserve(static_cast<size_t>(info->size));
  char buf[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0)
      return AppError::invalid(
          fmt::format("could not read the ZIP entry '{}': {}", name, error_text(a.get())));
    if (data.size() + static_cast<std::uint64_t>(n) > max_size) return too_large();
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> write(const std::vector<NewEntry>& entries) {
  WriteArchive a(archive_write_new());
  if (!a) return AppError::invalid("could not write the ZIP archive: out of memory");
  std::string out;
  const auto fail = [&] {
    return AppError::invalid(fmt::format("could not write the ZIP archive: {}", error_text(a.get())));
  };
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK) return fail();
  archive_write_zip_set_compression_deflate(a.get());
  // The memory writer wants a fixed buffer, so the archive goes through callbacks into a string.
  auto on_write = [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open2(a.get(), &out, nullptr, on_write, nullptr, nullptr) != ARCHIVE_OK) return fail();

  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  for (const auto& e : entries) {
    archive_entry_clear(entry.get());
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return fail();
    if (!e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
      return fail();
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail();
  return out;
}

}  // namespace odk::zip
