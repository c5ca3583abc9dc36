// SHA-256 digests and UUIDs (random version 4, name-based version 5).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace odk::hash {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

using UuidBytes = std::array<uint8_t, 16>;

// Random UUID in its hyphenated lower-case form of 36 characters.
std::string uuid_v4();

// Name-based UUIDs of many names that start alike: the namespace and the common start are
// digested once, and each call digests only the rest of its name: of(rest) is the name-based
// UUID (SHA-1, hyphenated lower case) of start + rest in the namespace `ns`.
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

std::string format_uuid(const UuidBytes& bytes);

std::string to_hex(std::string_view bytes);

}  // namespace odk::hash
