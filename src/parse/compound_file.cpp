// Compound file reading: every chain walk is bounded by the number of sectors the file can hold.
#include "parse/compound_file.h"

#include <fmt/format.h>

#include "parse/workbook.h"
#include "util/text.h"

namespace odk::parse {
namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;

AppError damaged(std::string_view what) {
  return AppError::invalid(fmt::format("the compound file is damaged: {}", what));
}

// Only ASCII A–Z are folded; every other byte, including the bytes of non-ASCII letters in UTF-8,
// must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) {
  // Input shorter than eight bytes yields a shorter view, which never equals the signature.
  return bytes.substr(0, 8) == kSignature;
}

Result<std::vector<std::uint32_t>> CompoundFile::chain(
    std::uint32_t start, const std::vector<std::uint32_t>& table) const {
  std::vector<std::uint32_t> sectors;
  // A start of kEndOfChain gives an empty chain; any other value at or past the table's size,
  // including the other special markers, is damage.
  for (std::uint32_t s = start; s != kEndOfChain;) {
    if (s >= table.size()) return damaged("a sector chain leaves its table");
    // A chain cannot hold more sectors than its table has entries without visiting one twice, so
    // this bound stops a cycle without tracking visited sectors.
    if (sectors.size() >= table.size()) return damaged("a sector chain loops");
    sectors.push_back(s);
    s = table[s];
  }
  return sectors;
}

Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
  if (!has_signature(bytes) || bytes.size() < 512) return damaged("no header");
  CompoundFile file(bytes);
  const char* h = bytes.data();
  const std::uint16_t sector_shift = read_u16(h + 0x1E);
  const std::uint16_t mini_shift = read_u16(h + 0x20);
  // Only 512- and 4096-byte sectors with 64-byte mini sectors are accepted; anything else fails
  // before any table is read.
  if ((sector_shift != 9 && sector_shift != 12) || mini_shift != 6)
    return damaged("unknown sector sizes");
  file.sector_size_ = 1u << sector_shift;
  file.mini_sector_size_ = 1u << mini_shift;
  file.mini_cutoff_ = read_u32(h + 0x38);
  const std::uint32_t fat_sectors = read_u32(h + 0x2C);
  const std::uint32_t first_dir = read_u32(h + 0x30);
  const std::uint32_t first_mini_fat = read_u32(h + 0x3C);
  std::uint32_t difat_sector = read_u32(h + 0x44);

  // The sectors the file can hold bound every table and chain below.
  const std::uint64_t sector_count = (bytes.size() - 1) / file.sector_size_;
  // Sector s starts at (s + 1) × sector size, the first slot being the header. For example, 2048
  // bytes with 512-byte sectors give 2047 / 512 = 3 sectors, numbered 0 to 2. The last sector may
  // be shorter than a full one.
  auto sector = [&](std::uint32_t s) -> Result<std::string_view> {
    if (s >= sector_count) return damaged("a sector lies past the end of the file");
    const std::uint64_t offset = (static_cast<std::uint64_t>(s) + 1) * file.sector_size_;
    return bytes.substr(offset, file.sector_size_);
  };

  std::vector<std::uint32_t> fat_list;
  // The header holds 109 slots for allocation table sectors; slots above kMaxRegularSector are
  // skipped.
  for (std::size_t i = 0; i < 109; ++i) {
    const std::uint32_t s = read_u32(h + 0x4C + 4 * i);
    if (s <= kMaxRegularSector) fat_list.push_back(s);
  }
  // Each further list sector holds sector_size / 4 − 1 entries and ends with the number of the
  // next list sector, e.g. 127 entries for 512-byte sectors.
  const std::uint32_t per_difat = file.sector_size_ / 4 - 1;
  for (std::uint64_t visited = 0; difat_sector <= kMaxRegularSector; ++visited) {
    // Visiting more list sectors than the file holds means the list loops.
    if (visited > sector_count) return damaged("the allocation table list loops");
    ODK_ASSIGN_OR_RETURN(const std::string_view d, sector(difat_sector));
    // The next pointer sits in the sector's last four bytes, so a partial sector would have it
    // read past its end.
    if (d.size() < file.sector_size_) return damaged("a sector is cut short");
    for (std::uint32_t i = 0; i < per_difat; ++i) {
      const std::uint32_t s = read_u32(d.data() + std::size_t{4} * i);
      if (s <= kMaxRegularSector) fat_list.push_back(s);
    }
    difat_sector = read_u32(d.data() + std::size_t{4} * per_difat);
  }
  // A nonzero header count trims the list; a count of zero keeps every listed sector.
  if (fat_list.size() > fat_sectors && fat_sectors != 0) fat_list.resize(fat_sectors);
  // This bounds the table's size by the file's size, and with it every later chain walk.
  if (fat_list.size() > sector_count)
    return damaged("the allocation table is larger than the file");
  for (std::uint32_t s : fat_list) {
    ODK_ASSIGN_OR_RETURN(const std::string_view d, sector(s));
    // Only whole four-byte entries are read, so a partial last sector contributes fewer entries.
    for (size_t i = 0; i + 4 <= d.size(); i += 4) file.fat_.push_back(read_u32(d.data() + i));
  }

  ODK_ASSIGN_OR_RETURN(const auto dir_chain, file.chain(first_dir, file.fat_));
  for (std::uint32_t s : dir_chain) {
    ODK_ASSIGN_OR_RETURN(const std::string_view d, sector(s));
    // Directory entries are 128 bytes each; a partial entry at a sector's end is ignored.
    for (size_t off = 0; off + 128 <= d.size(); off += 128) {
      const char* e = d.data() + off;
      Entry entry;
      const std::uint16_t name_bytes = read_u16(e + 0x40);
      // The length counts a two-byte terminator, which is dropped; a length outside 2..64 leaves
      // the name empty.
      if (name_bytes >= 2 && name_bytes <= 64)
        entry.name = utf16le_to_utf8(std::string_view(e, name_bytes - 2));
      entry.type = static_cast<std::uint8_t>(e[0x42]);
      entry.start = read_u32(e + 0x74);
      entry.size = read_u64(e + 0x78);
      if (sector_shift == 9)
        entry.size &= 0xFFFFFFFFu;  // version 3 files leave the high half undefined
      file.entries_.push_back(std::move(entry));
    }
  }
  // The first entry must be the root, whose start and size locate the mini stream.
  if (file.entries_.empty() || file.entries_[0].type != 5) return damaged("no root entry");

  // Without a mini table, mini_fat_ stays empty, so reading any non-empty small stream fails in
  // chain.
  if (first_mini_fat <= kMaxRegularSector) {
    ODK_ASSIGN_OR_RETURN(const auto mini_chain, file.chain(first_mini_fat, file.fat_));
    for (std::uint32_t s : mini_chain) {
      ODK_ASSIGN_OR_RETURN(const std::string_view d, sector(s));
      for (size_t i = 0; i + 4 <= d.size(); i += 4)
        file.mini_fat_.push_back(read_u32(d.data() + i));
    }
    const Entry& root = file.entries_[0];
    // The root size is capped by the file's size, so a huge recorded size cannot drive the
    // reservation in read_chain. The chain check there then rejects any size its sectors cannot
    // cover.
    ODK_ASSIGN_OR_RETURN(
        file.mini_stream_,
        file.read_chain(root.start, std::min<std::uint64_t>(root.size, bytes.size()), false));
  }
  return file;
}

Result<std::string> CompoundFile::read_chain(std::uint32_t start, std::uint64_t size,
                                             bool mini) const {
  std::string out;
  // An empty stream is returned without walking its chain, whatever its start.
  if (size == 0) return out;
  ODK_ASSIGN_OR_RETURN(const auto sectors, chain(start, mini ? mini_fat_ : fat_));
  const std::uint32_t unit = mini ? mini_sector_size_ : sector_size_;
  // This is checked before reserving, so the reservation never exceeds what the chain's sectors
  // can hold.
  if (static_cast<std::uint64_t>(sectors.size()) * unit < size)
    return damaged("a stream is longer than its chain");
  out.reserve(static_cast<size_t>(size));
  for (std::uint32_t s : sectors) {
    if (out.size() >= size) break;
    const std::string_view source = mini ? std::string_view(mini_stream_) : bytes_;
    // Mini sectors are counted from the start of the mini stream; regular ones skip the header
    // slot.
    const std::uint64_t offset =
        mini ? static_cast<std::uint64_t>(s) * unit : (static_cast<std::uint64_t>(s) + 1) * unit;
    if (offset >= source.size()) return damaged("a sector lies past the end of the file");
    // The last piece is cut to the bytes still wanted.
    const std::string_view part =
        source.substr(offset, std::min<std::uint64_t>(unit, size - out.size()));
    out.append(part);
  }
  // A source that ends inside a sector yields a short piece, which is caught here.
  if (out.size() < size) return damaged("a stream is cut short");
  return out;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  // Only stream entries count, and the first match in directory order wins.
  for (const auto& e : entries_)
    if (e.type == 2 && same_name(e.name, name)) return &e;
  return nullptr;
}

bool CompoundFile::has_stream(std::string_view name) const { return find(name) != nullptr; }

Result<std::string> CompoundFile::read_stream(std::string_view name, std::uint64_t max_size) const {
  const Entry* e = find(name);
  if (e == nullptr)
    return AppError::invalid(fmt::format("the compound file has no stream '{}'", name));
  // The size is checked before any reading, so an oversized stream allocates nothing.
  if (e->size > max_size)
    return AppError::invalid(
        fmt::format("the stream '{}' is larger than the limit of {} bytes", name, max_size));
  // Streams below the cutoff are read from the mini stream; the rest from regular sectors.
  return read_chain(e->start, e->size, e->size < mini_cutoff_);
}

}  // namespace odk::parse
