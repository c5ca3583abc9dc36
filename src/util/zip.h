// ZIP archives in memory or in a file: listing entries, reading one entry under a size cap
// (Deflate, zstd and stored entries), extracting entries to files, and writing a new archive with
// Deflate, whole in memory or streamed into a file one entry at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::zip {

struct EntryInfo {
  std::string name;        // the path inside the archive, as stored
  std::uint64_t size = 0;  // the uncompressed size the archive declares (may be wrong)
  bool is_dir = false;
  bool is_symlink = false;  // the entry's attributes mark it as a symbolic link
};

// Where extract() writes an entry: a path, or none to skip the entry.
using EntryTarget =
    std::function<Result<std::optional<std::filesystem::path>>(const EntryInfo& entry)>;

// A ZIP archive read from bytes that the caller keeps alive for the reader's lifetime, or from a
// file that is opened again for each read. The entry list comes from the central directory. Safe to
// use from several threads only with one reader each.
class Reader {
 public:
  // Fails with an Invalid error "not a ZIP archive: …" when the bytes are not a readable ZIP
  // archive.
  static Result<Reader> open(std::string_view bytes);
  // The reader keeps a view of the bytes: a temporary would be freed under it.
  static Result<Reader> open(std::string&& bytes) = delete;
  // The archive in a file: an Io error when the file cannot be opened for reading, else an Invalid
  // error carrying only the ZIP reader's own text when it is not a readable ZIP archive.
  static Result<Reader> open_file(const std::filesystem::path& path);

  const std::vector<EntryInfo>& entries() const { return entries_; }
  // The first entry of that exact name, or null.
  const EntryInfo* find(std::string_view name) const;

  // The entry's uncompressed bytes. Fails with an Invalid error when there is no such entry, when
  // it holds more than max_size bytes (checked against the declared size first and then while
  // inflating, so a ZIP bomb costs at most max_size bytes of memory), or when its data is damaged,
  // encrypted or compressed by a method other than stored, Deflate or zstd.
  Result<std::string> read(std::string_view name, std::uint64_t max_size) const;

  // The same bytes handed to `sink` piece by piece as they inflate (pieces of at most 64 KiB), so
  // a large entry is never held whole; the same failures as read(). The sink's own error ends the
  // read and is the result.
  using Sink = std::function<Status(std::string_view piece)>;
  Status read_pieces(std::string_view name, std::uint64_t max_size, const Sink& sink) const;

  // Walks every entry in archive order and asks `choose` where to write it; a chosen entry's bytes
  // are written to that path (created or emptied; a symbolic link at the path is refused, never
  // followed) and checked against the entry's CRC-32. Answers the number of entries written. An
  // entry that cannot be opened is an Invalid error; data that is damaged, fails its checksum or
  // holds more than its declared size, and a file that cannot be written, are Io errors. `choose`'s
  // own error ends the walk. Entries written before a failure stay written.
  Result<std::uint64_t> extract(const EntryTarget& choose) const;

  // Reads every entry's data through to its end, checking each CRC-32 and declared size; the first
  // damaged entry fails with an Invalid error naming it.
  Status verify() const;

 private:
  Reader() = default;
  std::string_view bytes_;
  std::filesystem::path file_;  // set for an archive read from a file
  std::vector<EntryInfo> entries_;
};

struct NewEntry {
  std::string name;
  std::string data;
};

// A new ZIP archive holding the entries in the given order, each compressed with Deflate.
Result<std::string> write(const std::vector<NewEntry>& entries);

// A new ZIP archive streamed into a file that replaces its target only when it is complete: the
// archive goes to a temporary file beside the target (".{name}.tmp", created or emptied) through
// the file-system seam (fs::AtomicFile). begin() an entry, write() its bytes, then the next entry;
// finish() writes the central directory and syncs and closes the temporary file, which the caller
// may then read back; publish() renames it over the target. Every entry is compressed with Deflate
// at level 6 and carries the modification time given at creation. Used by one thread at a time.
// Dropping a writer that was not published, and any failure, removes the temporary file.
class FileWriter {
 public:
  // Creates the temporary file beside `path`, whose folder must exist; an Io error when it cannot.
  static Result<FileWriter> create(const std::filesystem::path& path, std::time_t modified);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();

  // Starts the next entry (a regular file of `size` bytes); an Invalid error with the writer's
  // text when the header cannot be written.
  Status begin(std::string_view name, std::uint64_t size);
  // Appends to the current entry; an Io error when the bytes cannot be written.
  Status write(std::string_view bytes);
  // Invalid with the writer's text when the archive cannot be completed; Io when the temporary
  // file cannot be written, synced or closed.
  Status finish();
  // The temporary file, whole once finish() has succeeded.
  const std::filesystem::path& temp() const;
  // After finish(): renames the temporary file over the target and syncs the folder; an Io error
  // leaves the target as it was.
  Status publish();

  struct State;  // public only for the output callback in the implementation

 private:
  explicit FileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace odk::zip
