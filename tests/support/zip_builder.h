// Hand-built ZIP archives for tests that need what no writer makes: zstd entries, and entries whose
// declared sizes lie about their data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <zstd.h>

namespace odk::testing {

// Bit-reflected CRC-32 with a 256-entry table built once on first call; the mask 0u - (c & 1u) is
// all ones when the low bit is set and zero otherwise, so the polynomial is XORed in without a
// branch. The empty string gives 0, and "123456789" gives CBF43926.
inline std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Level 3; the buffer sized by ZSTD_compressBound always fits one call, and any error returns an
// empty string.
inline std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 Deflate, 93 zstd
  std::string stored;        // the bytes as they lie in the archive
  // crc and declared_size are taken as given and never checked against stored, which lets a test's
  // headers disagree with its data.
  std::uint32_t crc = 0;
  std::uint32_t declared_size = 0;  // uncompressed size written into both headers
};

// A raw zstd entry whose headers tell the truth.
inline RawEntry zstd_entry(std::string name, const std::string& data) {
  return {std::move(name), 93, zstd_compress(data), crc32(data),
          static_cast<std::uint32_t>(data.size())};
}

// Writes each local header and its data, then the central directory holding each header's offset,
// then the end record. Sizes, offsets and counts are 32 and 16 bits with no ZIP64 records, so an
// archive must stay under 4 GiB and 65536 entries.
inline std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  auto put16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  for (const auto& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The version needed is 63 for method 93 and 20 for every other method, and the same value
    // goes in both headers.
    const std::uint16_t version = e.method == 93 ? 63 : 20;
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, 0);  // flags
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);  // time, date
    put32(out, e.crc);
    // The compressed size is always the real length of stored; only the uncompressed size can be
    // made up.
    put32(out, static_cast<std::uint32_t>(e.stored.size()));
    put32(out, e.declared_size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.stored;

    put32(central, 0x02014b50);
    put16(central, version);
    put16(central, version);
    put16(central, 0);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, e.crc);
    put32(central, static_cast<std::uint32_t>(e.stored.size()));
    put32(central, e.declared_size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // External attributes are zero, followed by the offset of this entry's local header recorded
    // above.
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk and entries in total, both the full count.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace odk::testing
