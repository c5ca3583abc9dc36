// SHA-256 digests and UUIDs (random version 4, name-based version 5).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace odk::hash {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
// Streams the file; fails with an Io error when it cannot be read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

using UuidBytes = std::array<uint8_t, 16>;

// Random UUID in its hyphenated lower-case form of 36 characters.
std::string uuid_v4();
// Name-based UUID (SHA-1) of `name` in the namespace `ns`, hyphenated lower case.
std::string uuid_v5(const UuidBytes& ns, std::string_view name);

// Name-based UUIDs of many names that start alike: the namespace and the common start are
// digested once, and each call digests only the rest of its name. of(rest) is
// uuid_v5(ns, start + rest).
class UuidV5Names {
 public:
  UuidV5Names(const UuidBytes& ns, std::string_view start);
  ~UuidV5Names();
  UuidV5Names(const UuidV5Names&) = delete;
  UuidV5Names& operator=(const UuidV5Names&) = delete;

  std::string of(std::string_view rest) const;

 private:
  struct Digest;
  std::unique_ptr<Digest> start_;
};

// Parses the hyphenated form (either case).
std::optional<UuidBytes> parse_uuid(std::string_view text);
std::string format_uuid(const UuidBytes& bytes);

std::string to_hex(std::string_view bytes);

}  // namespace odk::hash
