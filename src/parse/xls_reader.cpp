// xls: the workbook stream is a sequence of BIFF8 records (a 16-bit type and size, then the data);
// the global records come first, then one block per sheet from its BOF to its EOF.
#include "parse/xls_reader.h"

#include <fmt/format.h>

#include "parse/compound_file.h"
#include "parse/number_format.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// These are the record types the reader acts on; records of any other type are passed over.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kRString = 0x00D6,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

struct BiffRecord {
  std::uint16_t type = 0;
  // The record's data, then the data of each CONTINUE record that follows it.
  std::vector<std::string_view> parts;
  // Valid only after next() has returned true, which always pushes the first part.
  std::string_view data() const { return parts.front(); }
};

AppError damaged() { return AppError::invalid("the workbook stream holds a damaged record"); }

class BiffRecords {
 public:
  BiffRecords(std::string_view stream, size_t pos) : stream_(stream), pos_(pos) {}

  // Reads the 4-byte header (type, size) and the body, then folds each following CONTINUE record
  // into parts, so callers never meet a CONTINUE record on its own. It returns false once fewer
  // than 4 bytes remain, so a few stray tail bytes end the walk without error.
  Result<bool> next(BiffRecord& record) {
    if (pos_ + 4 > stream_.size()) return false;
    record.parts.clear();
    record.type = read_u16(stream_.data() + pos_);
    ODK_ASSIGN_OR_RETURN(std::string_view data, body());
    record.parts.push_back(data);
    while (pos_ + 4 <= stream_.size() && read_u16(stream_.data() + pos_) == kContinue) {
      ODK_ASSIGN_OR_RETURN(std::string_view more, body());
      record.parts.push_back(more);
    }
    return true;
  }

 private:
  Result<std::string_view> body() {
    // The size is 16-bit, so one body is at most 65,535 bytes. A body running past the stream is
    // an error, not a truncation.
    const std::uint16_t size = read_u16(stream_.data() + pos_ + 2);
    if (pos_ + 4 + size > stream_.size()) return damaged();
    const std::string_view data = stream_.substr(pos_ + 4, size);
    pos_ += 4 + size;
    return data;
  }
  std::string_view stream_;
  size_t pos_;
};

// Reads across a record and its CONTINUE parts. Strings that cross into a new part start that part
// with a fresh flags byte that says whether the rest is one or two bytes per character.
class PartReader {
 public:
  // Keeps a reference to the record's parts, which must outlive the reader.
  explicit PartReader(const std::vector<std::string_view>& parts) : parts_(parts) {}
  bool ok() const { return ok_; }

  std::uint8_t u8() {
    // Past the last part this gives 0 and leaves ok() false. Callers read a run of fields and
    // check ok() once afterwards.
    if (!settle()) return 0;
    return static_cast<std::uint8_t>(parts_[part_][pos_++]);
  }
  std::uint16_t u16() {
    // The low byte goes into its own variable first, so the two reads happen in little-endian
    // order.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  void skip(std::uint64_t n) {
    // Unlike chars(), skipping across a part boundary expects no flags byte. It stops early when
    // the parts run out.
    while (n > 0 && settle()) {
      const std::uint64_t step = std::min<std::uint64_t>(n, parts_[part_].size() - pos_);
      pos_ += static_cast<size_t>(step);
      n -= step;
    }
  }

  // A string of `count` characters, one byte each (Latin-1) unless `wide`.
  std::string chars(std::uint32_t count, bool wide) {
    std::string out;
    for (std::uint32_t i = 0; i < count && ok_; ++i) {
      // When a string runs past the end of a part, the next part opens with a flags byte whose bit
      // 0 sets the width for the rest. Example: a string with four narrow characters left in the
      // first part goes on after that byte in the CONTINUE part, possibly as two bytes per
      // character.
      if (pos_ >= parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) {
          ok_ = false;
          break;
        }
        ++part_;
        pos_ = 0;
        wide = (u8() & 1) != 0;
      }
      char32_t c = u8();
      if (wide) c |= static_cast<char32_t>(u8()) << 8;
      if (c >= 0xD800 && c <= 0xDBFF && ok_) {
        // A surrogate pair is the only case where two units make one character.
        const size_t save_part = part_, save_pos = pos_;
        char32_t low = 0;
        // The low unit is looked for only when the string is wide, another character is still
        // counted, and both bytes lie in the same part. It is never sought across a part boundary.
        if (wide && i + 1 < count && pos_ + 2 <= parts_[part_].size()) {
          low = u8();
          low |= static_cast<char32_t>(u8()) << 8;
        }
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        } else {
          // Rewinds so that the unit just read as a non-low surrogate is not lost.
          part_ = save_part;
          pos_ = save_pos;
          c = 0xFFFD;
        }
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      text::append_utf8(out, c);
    }
    return out;
  }

  // A string with a 16-bit length and a flags byte, with rich-text runs and extended data skipped.
  std::string unicode_string(bool short_length = false) {
    // Layout: a length (8-bit for sheet names, else 16-bit), a flags byte (bit 0 wide, bit 2
    // extended data, bit 3 runs), the run count, the extended size, the characters, 4 bytes per
    // run, then the extended bytes.
    const std::uint32_t count = short_length ? u8() : u16();
    const std::uint8_t flags = u8();
    const std::uint16_t runs = (flags & 0x08) ? u16() : 0;
    const std::uint32_t ext = (flags & 0x04) ? u32() : 0;
    std::string out = chars(count, (flags & 1) != 0);
    skip(static_cast<std::uint64_t>(runs) * 4);
    skip(ext);
    return out;
  }

 private:
  // Moves to the next part at the end of one; false (and not ok) past the last.
  bool settle() {
    // This loops so that empty parts are stepped over.
    while (ok_ && pos_ >= parts_[part_].size()) {
      if (part_ + 1 >= parts_.size()) {
        ok_ = false;
        return false;
      }
      ++part_;
      pos_ = 0;
    }
    return ok_;
  }
  const std::vector<std::string_view>& parts_;
  size_t part_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct SheetEntry {
  std::string name;
  // The position of the sheet's BOF record within the workbook stream.
  std::uint32_t offset = 0;
  bool is_worksheet = true;
};

class XlsWorkbook : public Workbook {
 public:
  XlsWorkbook(std::string stream, std::vector<SheetEntry> sheets, WorkbookGlobals globals)
      : stream_(std::move(stream)), sheets_(std::move(sheets)), globals_(std::move(globals)) {}

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    const SheetEntry* sheet = nullptr;
    // The first sheet with an exactly equal name wins, so a duplicate name reaches only the first.
    for (const auto& s : sheets_)
      if (s.name == name) {
        sheet = &s;
        break;
      }
    if (sheet == nullptr) return AppError::invalid("the workbook has no sheet of that name");
    if (!sheet->is_worksheet) return AppError::invalid("it is not a worksheet");
    if (sheet->offset >= stream_.size())
      return AppError::invalid("the sheet lies past the end of the workbook");

    BiffRecords records(stream_, sheet->offset);
    BiffRecord r;
    // The sheet's own BOF raises depth to 1. Nested blocks raise it further, and their records are
    // skipped below. The EOF that brings depth back to 0 ends the sheet.
    int depth = 0;
    // The cell whose formula result is a string, which follows in a STRING record.
    bool pending_string = false;
    std::uint16_t pending_row = 0, pending_col = 0;
    for (;;) {
      ODK_ASSIGN_OR_RETURN(const bool more, records.next(r));
      if (!more) break;
      if (r.type == kBof) {
        ++depth;
        continue;
      }
      if (r.type == kEof) {
        if (--depth <= 0) break;
        continue;
      }
      if (depth != 1) continue;  // embedded charts and the like
      const std::string_view d = r.data();
      // Cell records start with row, column and style index in their first six bytes. Each case
      // checks the size it needs before reading further.
      const bool has_cell = d.size() >= 6;
      const std::uint16_t row = has_cell ? read_u16(d.data()) : 0;
      const std::uint16_t col = has_cell ? read_u16(d.data() + 2) : 0;
      const bool is_date = has_cell && globals_.styles.is_date(read_u16(d.data() + 4));
      switch (r.type) {
        case kNumber:
          // 6 bytes of row, column and style, then an 8-byte double.
          if (d.size() < 14) return damaged();
          ODK_TRY(
              cells.add(row, col, number_cell(read_f64(d.data() + 6), is_date, globals_.date1904)));
          break;
        case kRk:
          if (d.size() < 10) return damaged();
          ODK_TRY(cells.add(row, col, rk_value(read_u32(d.data() + 6), is_date)));
          break;
        case kMulRk: {
          // After the row and first column come 6 bytes per cell (style index, RK value) and 2
          // more bytes left unread. Example: size 18 gives (18 - 6) / 6 = 2 cells, at col and col
          // + 1, read from offsets 4 and 10.
          if (d.size() < 6) return damaged();
          const size_t count = (d.size() - 6) / 6;
          for (size_t i = 0; i < count; ++i) {
            const char* p = d.data() + 4 + 6 * i;
            ODK_TRY(cells.add(row, col + i,
                              rk_value(read_u32(p + 2), globals_.styles.is_date(read_u16(p)))));
          }
          break;
        }
        case kLabelSst: {
          if (d.size() < 10) return damaged();
          // A 32-bit index into the shared strings. An index beyond the table fails the whole
          // sheet rather than leaving the cell blank.
          const std::uint32_t index = read_u32(d.data() + 6);
          if (index >= globals_.strings.size())
            return AppError::invalid(
                fmt::format("a cell names the missing shared string '{}'", index));
          ODK_TRY(cells.add(row, col, globals_.strings[index]));
          break;
        }
        case kLabel:
        case kRString: {
          if (!has_cell) return damaged();
          // The string may continue into CONTINUE parts, so it is read across all parts after the
          // 6-byte cell prefix.
          PartReader reader(r.parts);
          reader.skip(6);
          std::string text = reader.unicode_string();
          if (!reader.ok()) return damaged();
          ODK_TRY(cells.add(row, col, std::move(text)));
          break;
        }
        case kBoolErr:
          if (d.size() < 8) return damaged();
          // Byte 7 tells an error (nonzero) from a boolean, and byte 6 holds the error code or the
          // boolean value.
          if (d[7] != 0) {
            ODK_TRY(cells.add(row, col, binary_error(static_cast<std::uint8_t>(d[6]))));
          } else {
            ODK_TRY(cells.add(row, col, d[6] != 0));
          }
          break;
        case kFormula: {
          // The result lies in bytes 6 to 13. When its last two bytes are both 0xFF it is not a
          // double, and its first byte picks the kind: 0 is a string in the next STRING record, 1
          // a boolean, 2 an error, 3 an empty text. Any other kind adds nothing.
          if (d.size() < 14) return damaged();
          const char* v = d.data() + 6;
          if (static_cast<unsigned char>(v[6]) == 0xFF &&
              static_cast<unsigned char>(v[7]) == 0xFF) {
            switch (v[0]) {
              case 0:
                pending_string = true;
                pending_row = row;
                pending_col = col;
                break;
              case 1: ODK_TRY(cells.add(row, col, v[2] != 0)); break;
              case 2:
                ODK_TRY(cells.add(row, col, binary_error(static_cast<std::uint8_t>(v[2]))));
                break;
              // An empty string is not a blank Cell, so this cell still counts and widens the used
              // range.
              case 3: ODK_TRY(cells.add(row, col, std::string())); break;
              default: break;
            }
          } else {
            ODK_TRY(cells.add(row, col, number_cell(read_f64(v), is_date, globals_.date1904)));
          }
          break;
        }
        case kString: {
          // A STRING record is taken only right after a formula that asked for one; a stray one is
          // passed over. Its string has no cell prefix, so it is read from offset 0.
          if (!pending_string) break;
          pending_string = false;
          PartReader reader(r.parts);
          std::string text = reader.unicode_string();
          if (!reader.ok()) return damaged();
          ODK_TRY(cells.add(pending_row, pending_col, std::move(text)));
          break;
        }
        default: break;
      }
    }
    return {};
  }

 private:
  Cell rk_value(std::uint32_t rk, bool is_date) const {
    Cell value = rk_cell(rk);
    if (!is_date) return value;
    // Integer RK values are turned into double serials when the style is a date.
    if (const auto* i = std::get_if<std::int64_t>(&value))
      return SerialDateTime{static_cast<double>(*i), globals_.date1904};
    return SerialDateTime{std::get<double>(value), globals_.date1904};
  }

  std::string stream_;
  std::vector<SheetEntry> sheets_;
  WorkbookGlobals globals_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(std::string_view bytes) {
  // Bytes without the compound-file signature, or a container without a Workbook stream, give null
  // rather than an error. An error is returned only when the container is recognised as an xls
  // file.
  if (!CompoundFile::has_signature(bytes)) return std::unique_ptr<Workbook>();
  ODK_ASSIGN_OR_RETURN(const CompoundFile file, CompoundFile::open(bytes));
  if (!file.has_stream("Workbook")) {
    if (file.has_stream("Book"))
      return AppError::invalid("the file was written by Excel 95 or older, which is not supported");
    return std::unique_ptr<Workbook>();
  }
  ODK_ASSIGN_OR_RETURN(std::string stream, file.read_stream("Workbook", kMaxPartBytes));

  BiffRecords records(stream, 0);
  BiffRecord r;
  ODK_ASSIGN_OR_RETURN(const bool first, records.next(r));
  // The first record must be a BOF whose first 16-bit field is 0x0600; anything else is refused.
  if (!first || r.type != kBof || r.data().size() < 4 || read_u16(r.data().data()) != 0x0600)
    return AppError::invalid("the workbook stream is not in the Excel 97 format");

  WorkbookGlobals globals;
  std::vector<SheetEntry> sheets;
  // Only the globals block is read here, up to its first EOF. The sheets' blocks are read later,
  // on demand, from their recorded offsets.
  for (;;) {
    ODK_ASSIGN_OR_RETURN(const bool more, records.next(r));
    if (!more || r.type == kEof) break;
    // Reads across CONTINUE parts, which the shared-string table needs when it spans many records.
    PartReader f(r.parts);
    switch (r.type) {
      // An encrypted workbook is refused at once, before any sheet is listed.
      case kFilePass: return AppError::invalid("the workbook is password-protected");
      case kDateMode: globals.date1904 = f.u16() == 1; break;
      case kBoundSheet: {
        SheetEntry sheet;
        // Offset, a visibility byte, a type byte where 0 marks a worksheet, then the name with an
        // 8-bit length.
        sheet.offset = f.u32();
        f.u8();  // visibility
        sheet.is_worksheet = f.u8() == 0;
        sheet.name = f.unicode_string(true);
        sheets.push_back(std::move(sheet));
        break;
      }
      case kFormat: {
        const std::uint16_t id = f.u16();
        globals.styles.add_format(id, f.unicode_string());
        break;
      }
      case kXf:
        f.u16();  // font
        // The second 16-bit field is handed to add_style, after the font field is skipped.
        globals.styles.add_style(f.u16());
        break;
      case kSst: {
        f.u32();  // total references
        const std::uint32_t unique = f.u32();
        // Each string takes at least three bytes, which bounds a count the record cannot hold.
        size_t size = 0;
        for (auto part : r.parts) size += part.size();
        // Example: parts totalling 30 bytes allow at most 30 / 3 + 1 = 11 strings. A larger count
        // is refused before reserve() can allocate for it.
        if (unique > size / 3 + 1) return damaged();
        globals.strings.reserve(unique);
        // The loop stops as soon as a string runs out of data; the check below then reports the
        // record as damaged.
        for (std::uint32_t i = 0; i < unique && f.ok(); ++i)
          globals.strings.push_back(f.unicode_string());
        break;
      }
      default: break;
    }
    if (!f.ok()) return damaged();
  }
  // finish() is called once, after every FORMAT and XF record of the globals block has been added.
  globals.styles.finish();
  return std::unique_ptr<Workbook>(
      new XlsWorkbook(std::move(stream), std::move(sheets), std::move(globals)));
}

}  // namespace odk::parse
