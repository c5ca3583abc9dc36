// The compound file container of legacy Office documents (sectors, allocation tables, a directory
// of streams), read from bytes in memory. Used for the workbook stream of xls files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::parse {

class CompoundFile {
 public:
  // True when the bytes start with the compound file signature.
  static bool has_signature(std::string_view bytes);

  // Reads the header, the allocation tables and the directory. Fails with an Invalid error on a
  // damaged container. The bytes must outlive the object.
  static Result<CompoundFile> open(std::string_view bytes);

  // True when a stream of that name (ASCII letters compared without case) exists.
  bool has_stream(std::string_view name) const;

  // The stream's bytes. Fails when there is no such stream, when it is larger than max_size, or
  // when its sector chain is damaged (out of range, looping, or shorter than the stream).
  Result<std::string> read_stream(std::string_view name, std::uint64_t max_size) const;

 private:
  struct Entry {
    std::string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}
  Result<std::string> read_chain(std::uint32_t start, std::uint64_t size, bool mini) const;
  Result<std::vector<std::uint32_t>> chain(std::uint32_t start,
                                           const std::vector<std::uint32_t>& table) const;
  const Entry* find(std::string_view name) const;

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace odk::parse
