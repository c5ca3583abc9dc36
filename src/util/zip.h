// ZIP archives in memory: listing entries, reading one entry under a size cap (Deflate, zstd and
// stored entries), and writing a new archive with Deflate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::zip {

struct EntryInfo {
  std::string name;      // the path inside the archive, as stored
  std::uint64_t size = 0;  // the uncompressed size the archive declares (may be wrong)
  bool is_dir = false;
};

// A ZIP archive read from bytes that the caller keeps alive for the reader's lifetime. The entry
// list comes from the central directory. Safe to use from several threads only with one reader each.
class Reader {
 public:
  // Fails with an Invalid error when the bytes are not a readable ZIP archive.
  static Result<Reader> open(std::string_view bytes);

  const std::vector<EntryInfo>& entries() const { return entries_; }
  // The first entry of that exact name, or null.
  const EntryInfo* find(std::string_view name) const;

  // The entry's uncompressed bytes. Fails with an Invalid error when there is no such entry, when
  // it holds more than max_size bytes (checked against the declared size first and then while
  // inflating, so a ZIP bomb costs at most max_size bytes of memory), or when its data is damaged,
  // encrypted or compressed by a method other than stored, Deflate or zstd.
  Result<std::string> read(std::string_view name, std::uint64_t max_size) const;

 private:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes_;
  std::vector<EntryInfo> entries_;
};

struct NewEntry {
  std::string name;
  std::string data;
};

// A new ZIP archive holding the entries in the given order, each compressed with Deflate.
Result<std::string> write(const std::vector<NewEntry>& entries);

}  // namespace odk::zip
