#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/fs.h"

namespace odk::hash {
namespace {

// The file's SHA-256, read whole.
Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  ODK_ASSIGN_OR_RETURN(std::string bytes, fs::read_file(path));
  return sha256_hex(bytes);
}

// The name-based UUID of the whole name, as UuidV5Names gives it for an empty start.
std::string uuid_v5(const UuidBytes& ns, std::string_view name) {
  return UuidV5Names(ns, "").of(name);
}

// The bytes of a hyphenated UUID (either case).
std::optional<UuidBytes> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UuidBytes out{};
  size_t byte = 0;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

TEST(Hash, Sha256OfKnownInputs) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, FileDigestMatchesTheBytes) {
  testing::TempDir dir;
  std::string big(200000, 'x');
  ASSERT_TRUE(fs::write_file(dir / "f", big).ok());
  EXPECT_EQ(*sha256_file_hex(dir / "f"), sha256_hex(big));
  EXPECT_FALSE(sha256_file_hex(dir / "missing").ok());
}

TEST(Hash, UuidV4HasVersionAndVariantBits) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Hash, UuidV5MatchesTheStandardExample) {
  // The DNS namespace and "python.org" give this well-known name-based UUID.
  const auto dns = parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(dns.has_value());
  EXPECT_EQ(uuid_v5(*dns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(Hash, NamesWithACommonStartGiveTheUuidsOfTheWholeNames) {
  const auto dns = parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(dns.has_value());
  EXPECT_EQ(UuidV5Names(*dns, "python").of(".org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  // Starts that end before, on and after the digest's 64-byte blocks (with the namespace's 16).
  std::string name;
  for (int i = 0; i < 200; ++i) name += static_cast<char>('a' + i * 7 % 26);
  for (size_t cut = 0; cut <= name.size(); ++cut) {
    const UuidV5Names names(*dns, std::string_view(name).substr(0, cut));
    EXPECT_EQ(names.of(std::string_view(name).substr(cut)), uuid_v5(*dns, name)) << cut;
    // The common start is kept as it was: a second name from it is right too.
    EXPECT_EQ(names.of(""), uuid_v5(*dns, name.substr(0, cut))) << cut;
  }
}

TEST(Hash, ParseUuidRejectsMalformedText) {
  EXPECT_FALSE(parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c").has_value());
  EXPECT_FALSE(parse_uuid("6ba7b810x9dad-11d1-80b4-00c04fd430c8").has_value());
  EXPECT_FALSE(parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430cg").has_value());
  EXPECT_EQ(format_uuid(*parse_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")),
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

}  // namespace
}  // namespace odk::hash
