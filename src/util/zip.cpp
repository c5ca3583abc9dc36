// ZIP reading and writing over libarchive.
#include "util/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "util/fs.h"

namespace odk::zip {
namespace {

struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
// archive_write_free skips the close of an archive that a call failed fatally, and the close is
// what frees the output buffers: closing first gives everything back on every path. The close of
// an archive that was closed before does nothing.
struct WriteArchiveDeleter {
  void operator()(archive* a) const {
    archive_write_close(a);
    archive_write_free(a);
  }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  std::string out = text != nullptr ? text : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Opens the archive from memory or, when `file` is set, from that file; the error is the reader's
// own text.
Result<ReadArchive> open_archive(std::string_view bytes, const std::filesystem::path& file) {
  ReadArchive a(archive_read_new());
  if (!a) return AppError::invalid("out of memory");
  // The seekable reader takes the entry list from the central directory, which also knows the
  // sizes of entries written with data descriptors.
  archive_read_support_format_zip_seekable(a.get());
  const int rc = file.empty()
                     ? archive_read_open_memory(a.get(), bytes.data(), bytes.size())
                     : archive_read_open_filename(a.get(), file.c_str(), std::size_t{64} * 1024);
  if (rc != ARCHIVE_OK) return AppError::invalid(error_text(a.get()));
  return a;
}

// Opens the archive again for one pass over its entries.
Result<ReadArchive> reopen(std::string_view bytes, const std::filesystem::path& file) {
  auto opened = open_archive(bytes, file);
  if (!opened.ok())
    return AppError::invalid(
        fmt::format("could not read the ZIP archive: {}", opened.error().detail()));
  return opened;
}

EntryInfo entry_info(archive_entry* entry) {
  EntryInfo info;
  const char* name = archive_entry_pathname(entry);
  info.name = name != nullptr ? name : "";
  info.size =
      archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
  info.is_dir = archive_entry_filetype(entry) == AE_IFDIR;
  info.is_symlink = archive_entry_filetype(entry) == AE_IFLNK;
  return info;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Pours the current entry's data into `sink` (null: discard it). Fails with the text of what went
// wrong: the data is damaged or its checksum is wrong, it outgrows the declared size, or the sink
// refused it (whose error is returned unchanged).
Status pour(archive* a, const EntryInfo& info, int sink) {
  char buf[64 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0)
      return AppError::io_message(
          fmt::format("could not read the ZIP entry '{}': {}", info.name, error_text(a)));
    total += static_cast<std::uint64_t>(n);
    if (total > info.size)
      return AppError::io_message(fmt::format(
          "the ZIP entry '{}' holds more than its declared {} bytes", info.name, info.size));
    if (sink >= 0) ODK_TRY(write_all(sink, buf, static_cast<size_t>(n)));
  }
}

}  // namespace

namespace {

// Lists the entries; a failure before the first entry answers the reader's own text.
Status list_entries(archive* a, std::vector<EntryInfo>& out) {
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      if (out.empty()) return AppError::invalid(error_text(a));
      return AppError::invalid(fmt::format("the ZIP archive is damaged: {}", error_text(a)));
    }
    out.push_back(entry_info(entry));
  }
}

}  // namespace

Result<Reader> Reader::open(std::string_view bytes) {
  Reader reader;
  reader.bytes_ = bytes;
  auto a = open_archive(bytes, {});
  Status listed = a.ok() ? list_entries(a->get(), reader.entries_) : Status(a.error());
  if (!listed.ok()) {
    const std::string& text = listed.error().detail();
    if (text.starts_with("the ZIP archive is damaged")) return std::move(listed).error();
    return AppError::invalid(fmt::format("not a ZIP archive: {}", text));
  }
  return reader;
}

Result<Reader> Reader::open_file(const std::filesystem::path& path) {
  {
    Fd probe{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (probe.fd < 0) return AppError::io_errno(errno);
  }
  Reader reader;
  reader.file_ = path;
  ODK_ASSIGN_OR_RETURN(ReadArchive a, open_archive({}, path));
  ODK_TRY(list_entries(a.get(), reader.entries_));
  return reader;
}

const EntryInfo* Reader::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Result<std::string> Reader::read(std::string_view name, std::uint64_t max_size) const {
  std::string data;
  if (const EntryInfo* info = find(name); info != nullptr && info->size <= max_size)
    data.reserve(static_cast<size_t>(info->size));
  ODK_TRY(read_pieces(name, max_size, [&](std::string_view piece) -> Status {
    data.append(piece);
    return {};
  }));
  return data;
}

Status Reader::read_pieces(std::string_view name, std::uint64_t max_size, const Sink& sink) const {
  const EntryInfo* info = find(name);
  if (info == nullptr)
    return AppError::invalid(fmt::format("the ZIP archive has no entry '{}'", name));
  const auto too_large = [&] {
    return AppError::invalid(
        fmt::format("the ZIP entry '{}' is larger than the limit of {} bytes", name, max_size));
  };
  if (info->size > max_size) return too_large();

  ODK_ASSIGN_OR_RETURN(ReadArchive a, reopen(bytes_, file_));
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

  std::uint64_t total = 0;
  char buf[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0)
      return AppError::invalid(
          fmt::format("could not read the ZIP entry '{}': {}", name, error_text(a.get())));
    total += static_cast<std::uint64_t>(n);
    if (total > max_size) return too_large();
    ODK_TRY(sink(std::string_view(buf, static_cast<size_t>(n))));
  }
  return {};
}

Result<std::uint64_t> Reader::extract(const EntryTarget& choose) const {
  ODK_ASSIGN_OR_RETURN(ReadArchive a, reopen(bytes_, file_));
  std::uint64_t written = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return written;
    if (rc < ARCHIVE_WARN)
      return AppError::invalid(fmt::format("the ZIP archive is damaged: {}", error_text(a.get())));
    const EntryInfo info = entry_info(entry);
    ODK_ASSIGN_OR_RETURN(std::optional<std::filesystem::path> target, choose(info));
    if (!target) continue;
    Fd out{::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return AppError::io_errno(errno);
    ODK_TRY(pour(a.get(), info, out.fd));
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return AppError::io_errno(errno);
    ++written;
  }
}

Status Reader::verify() const {
  ODK_ASSIGN_OR_RETURN(ReadArchive a, reopen(bytes_, file_));
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN)
      return AppError::invalid(fmt::format("the ZIP archive is damaged: {}", error_text(a.get())));
    const EntryInfo info = entry_info(entry);
    Status poured = pour(a.get(), info, -1);
    if (!poured.ok()) return AppError::invalid(poured.error().detail());
  }
}

namespace {

// The writer settings both writers share.
int configure_writer(archive* a) {
  if (archive_write_set_format_zip(a) != ARCHIVE_OK) return ARCHIVE_FATAL;
  archive_write_zip_set_compression_deflate(a);
  archive_write_set_bytes_in_last_block(a, 1);
  return ARCHIVE_OK;
}

void set_file_header(archive_entry* entry, const std::string& name, std::uint64_t size) {
  archive_entry_clear(entry);
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(size));
}

}  // namespace

Result<std::string> write(const std::vector<NewEntry>& entries) {
  std::string out;  // before the archive, whose freeing may still write to it
  WriteArchive a(archive_write_new());
  if (!a) return AppError::invalid("could not write the ZIP archive: out of memory");
  const auto fail = [&] {
    return AppError::invalid(
        fmt::format("could not write the ZIP archive: {}", error_text(a.get())));
  };
  if (configure_writer(a.get()) != ARCHIVE_OK) return fail();
  // The memory writer wants a fixed buffer, so the archive goes through callbacks into a string.
  auto on_write = [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open2(a.get(), &out, nullptr, on_write, nullptr, nullptr) != ARCHIVE_OK)
    return fail();

  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  for (const auto& e : entries) {
    set_file_header(entry.get(), e.name, e.data.size());
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return fail();
    if (!e.data.empty() && archive_write_data(a.get(), e.data.data(), e.data.size()) !=
                               static_cast<la_ssize_t>(e.data.size()))
      return fail();
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail();
  return out;
}

struct FileWriter::State {
  // Declared before the archive so that they outlive it: freeing the archive may still write
  // through the output callback, which uses both.
  std::optional<fs::AtomicFile> file;
  std::optional<AppError> failure;  // why the temporary file took no more bytes
  WriteArchive a{archive_write_new()};
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry{archive_entry_new(),
                                                                      archive_entry_free};
  std::time_t modified = 0;
};

namespace {

// The archive's output: the bytes go into the temporary file through the file-system seam. A
// failed write is kept and every later byte dropped, while libarchive is told that all went well:
// an output error makes it stop half-way and never free its compressor. The writer's calls report
// the kept failure, and the temporary file is never published.
la_ssize_t to_temporary(archive*, void* client, const void* buffer, size_t length) {
  auto* state = static_cast<FileWriter::State*>(client);
  if (!state->failure) {
    Status written = state->file->write(std::string_view(static_cast<const char*>(buffer), length));
    if (!written.ok()) state->failure = std::move(written).error();
  }
  return static_cast<la_ssize_t>(length);
}

}  // namespace

FileWriter::FileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, std::time_t modified) {
  auto state = std::make_unique<State>();
  state->modified = modified;
  ODK_ASSIGN_OR_RETURN(fs::AtomicFile file,
                       fs::AtomicFile::begin(path, fs::AtomicFile::TempName::kFixed));
  state->file.emplace(std::move(file));
  archive* a = state->a.get();
  if (a == nullptr || !state->entry)
    return AppError::invalid("could not write the ZIP archive: out of memory");
  if (configure_writer(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression-level=6") != ARCHIVE_OK ||
      archive_write_open2(a, state.get(), nullptr, to_temporary, nullptr, nullptr) != ARCHIVE_OK)
    return AppError::invalid(fmt::format("could not write the ZIP archive: {}", error_text(a)));
  return FileWriter(std::move(state));
}

Status FileWriter::begin(std::string_view name, std::uint64_t size) {
  set_file_header(state_->entry.get(), std::string(name), size);
  archive_entry_set_mtime(state_->entry.get(), state_->modified, 0);
  const int status = archive_write_header(state_->a.get(), state_->entry.get());
  if (state_->failure) return *state_->failure;
  if (status != ARCHIVE_OK)
    return AppError::invalid(
        fmt::format("could not write the ZIP archive: {}", error_text(state_->a.get())));
  return {};
}

Status FileWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  const la_ssize_t n = archive_write_data(state_->a.get(), bytes.data(), bytes.size());
  if (state_->failure) return *state_->failure;
  if (n != static_cast<la_ssize_t>(bytes.size()))
    return AppError::io_message(error_text(state_->a.get()));
  return {};
}

Status FileWriter::finish() {
  const int status = archive_write_close(state_->a.get());
  if (state_->failure) return *state_->failure;
  if (status != ARCHIVE_OK)
    return AppError::invalid(
        fmt::format("could not write the ZIP archive: {}", error_text(state_->a.get())));
  return state_->file->flush();
}

const std::filesystem::path& FileWriter::temp() const { return state_->file->temp(); }

Status FileWriter::publish() {
  if (state_->failure) return *state_->failure;
  return state_->file->publish();
}

}  // namespace odk::zip
