// xlsb: workbook.bin for the sheets, styles.bin for dates, sharedStrings.bin, then one sheet part.
#include "parse/xlsb_reader.h"

#include <fmt/format.h>

#include "parse/number_format.h"
#include "parse/xml_part.h"

namespace odk::parse {
namespace {

// Record types used here.
enum : std::uint32_t {
  // Cell types run from kCellBlank to kFmlaError without gaps, which the range check in read_sheet
  // relies on.
  kRowHdr = 0x0000,
  kCellBlank = 0x0001,
  kCellRk = 0x0002,
  kCellError = 0x0003,
  kCellBool = 0x0004,
  kCellReal = 0x0005,
  kCellSt = 0x0006,
  kCellIsst = 0x0007,
  kFmlaString = 0x0008,
  kFmlaNum = 0x0009,
  kFmlaBool = 0x000A,
  kFmlaError = 0x000B,
  kSstItem = 0x0013,
  kFmt = 0x002C,
  kXf = 0x002F,
  kBeginSheetData = 0x0091,
  kEndSheetData = 0x0092,
  kWbProp = 0x0099,
  kBundleSh = 0x009C,
  kBeginCellXfs = 0x0269,
  kEndCellXfs = 0x026A,
};

struct Record {
  std::uint32_t type = 0;
  std::string_view data;
};

// Walks the records of one part.
class Records {
 public:
  explicit Records(std::string_view part) : part_(part) {}

  // False at the end; an Invalid error when a record runs past the end of the part.
  Result<bool> next(Record& record) {
    // The type is a varint of up to 2 bytes and the size one of up to 4, each byte giving 7 bits
    // with the high bit meaning more. Example: 0x94 0x01 gives 0x14 | (1 << 7) = 148.
    if (pos_ >= part_.size()) return false;
    std::uint32_t type = 0, size = 0;
    if (!varint(type, 2) || !varint(size, 4) || size > part_.size() - pos_)
      return AppError::invalid("a record runs past the end of its part");
    record.type = type;
    record.data = part_.substr(pos_, size);
    pos_ += size;
    return true;
  }

 private:
  // Stops after max_bytes even if the high bit is still set, and takes what was gathered as the
  // value.
  bool varint(std::uint32_t& out, int max_bytes) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= part_.size()) return false;
      const auto byte = static_cast<unsigned char>(part_[pos_++]);
      out |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return true;
  }

  std::string_view part_;
  size_t pos_ = 0;
};

// Reads fields of one record's data, failing softly: `ok` turns false once a read runs past the
// end.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }
  // A failed read returns 0 without moving. advance() gives the position before the move and runs
  // only after have() succeeds.
  std::uint8_t u8() { return have(1) ? static_cast<std::uint8_t>(data_[advance(1)]) : 0; }
  std::uint16_t u16() { return have(2) ? read_u16(data_.data() + advance(2)) : 0; }
  std::uint32_t u32() { return have(4) ? read_u32(data_.data() + advance(4)) : 0; }
  double f64() { return have(8) ? read_f64(data_.data() + advance(8)) : 0; }
  // A length-prefixed UTF-16 string; `nullable` when 0xFFFFFFFF stands for none.
  std::string wide_string(bool nullable = false) {
    const std::uint32_t chars = u32();
    if (nullable && chars == 0xFFFFFFFFu) return {};
    // The count is checked against the bytes left before anything is allocated, so a huge count
    // fails softly.
    if (!ok_ || chars > (data_.size() - pos_) / 2) {
      ok_ = false;
      return {};
    }
    const std::size_t bytes = std::size_t{chars} * 2;
    return utf16le_to_utf8(data_.substr(advance(bytes), bytes));
  }

 private:
  bool have(size_t n) {
    // Once false, ok_ stays false, and every later read returns 0.
    if (ok_ && data_.size() - pos_ >= n) return true;
    ok_ = false;
    return false;
  }
  size_t advance(size_t n) {
    const size_t at = pos_;
    pos_ += n;
    return at;
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

AppError damaged(std::string_view part) {
  return AppError::invalid(fmt::format("the part '{}' holds a damaged record", part));
}

class XlsbWorkbook : public PackageWorkbook {
 public:
  using PackageWorkbook::PackageWorkbook;

  Status read_sheet(std::string_view name, SheetCells& cells) const override {
    ODK_ASSIGN_OR_RETURN(const std::string part_name, sheet_part(name));
    ODK_ASSIGN_OR_RETURN(const std::string data, zip_.read(part_name, kMaxPartBytes));
    Records records(data);
    Record r;
    // Only the records between the sheet-data markers are cells; the ones before and after are
    // ignored.
    bool in_data = false;
    std::uint64_t row = 0;
    for (;;) {
      ODK_ASSIGN_OR_RETURN(const bool more, records.next(r));
      if (!more) break;
      if (r.type == kBeginSheetData) in_data = true;
      if (r.type == kEndSheetData) in_data = false;
      if (!in_data) continue;
      Fields f(r.data);
      // A row header sets the row for the cells that follow, since cell records carry only their
      // column.
      if (r.type == kRowHdr) {
        row = f.u32();
        if (!f.ok()) return damaged(part_name);
        continue;
      }
      // Cell record types are contiguous, so one range check skips all other records.
      if (r.type < kCellBlank || r.type > kFmlaError) continue;
      const std::uint32_t col = f.u32();
      // Only the low 24 bits of the second field are the style index; the top byte is masked off.
      const std::uint32_t style = f.u32() & 0xFFFFFFu;
      const bool is_date = globals_.styles.is_date(style);
      // A blank cell stays empty, and add() drops it.
      Cell cell;
      switch (r.type) {
        case kCellRk: {
          const Cell value = rk_cell(f.u32());
          if (is_date) {
            const double serial = std::holds_alternative<std::int64_t>(value)
                                      ? static_cast<double>(std::get<std::int64_t>(value))
                                      : std::get<double>(value);
            cell = SerialDateTime{serial, globals_.date1904};
          } else {
            cell = value;
          }
          break;
        }
        case kCellError:
        case kFmlaError: cell = binary_error(f.u8()); break;
        case kCellBool:
        case kFmlaBool: cell = f.u8() != 0; break;
        case kCellReal:
        case kFmlaNum: cell = number_cell(f.f64(), is_date, globals_.date1904); break;
        case kCellSt:
        case kFmlaString: cell = f.wide_string(); break;
        case kCellIsst: {
          const std::uint32_t index = f.u32();
          // The index is compared only after a good read, since a failed read gives 0, which may
          // well be in range.
          if (f.ok() && index >= globals_.strings.size())
            return AppError::invalid(
                fmt::format("a cell names the missing shared string '{}'", index));
          if (f.ok()) cell = globals_.strings[index];
          break;
        }
        default: break;  // blank
      }
      if (!f.ok()) return damaged(part_name);
      ODK_TRY(cells.add(row, col, cell));
    }
    return {};
  }

 private:
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsb(const zip::Reader& zip) {
  ODK_ASSIGN_OR_RETURN(const std::string workbook_part,
                       workbook_part(zip, "xl/workbook.bin", ".bin"));
  // No workbook part means the package is not an xlsb workbook: null, not an error.
  if (workbook_part.empty()) return std::unique_ptr<Workbook>();
  ODK_ASSIGN_OR_RETURN(auto rels, read_relationships(zip, workbook_part));

  ODK_ASSIGN_OR_RETURN(const std::string workbook, zip.read(workbook_part, kMaxPartBytes));
  WorkbookGlobals globals;
  std::vector<PackageSheet> sheets;
  {
    Records records(workbook);
    Record r;
    for (;;) {
      ODK_ASSIGN_OR_RETURN(const bool more, records.next(r));
      if (!more) break;
      Fields f(r.data);
      if (r.type == kWbProp) {
        // Bit 0 of the first field selects the 1904 date system.
        globals.date1904 = (f.u32() & 1) != 0;
      } else if (r.type == kBundleSh) {
        f.u32();  // visibility
        f.u32();  // tab id
        // The relationship id may be absent; package_sheet resolves the sheet's part from it and
        // the name read next.
        const std::string rel_id = f.wide_string(true);
        sheets.push_back(package_sheet(f.wide_string(), rel_id, rels));
      }
      if (!f.ok()) return damaged(workbook_part);
    }
  }

  for (const auto& rel : rels) {
    const bool is_styles = rel.type.ends_with("/styles");
    const bool is_strings = rel.type.ends_with("/sharedStrings");
    // Styles and shared strings are found through the workbook's relationships, and a target
    // missing from the archive is passed over.
    if ((!is_styles && !is_strings) || zip.find(rel.target) == nullptr) continue;
    ODK_ASSIGN_OR_RETURN(const std::string part, zip.read(rel.target, kMaxPartBytes));
    Records records(part);
    Record r;
    bool in_cell_xfs = false;
    for (;;) {
      ODK_ASSIGN_OR_RETURN(const bool more, records.next(r));
      if (!more) break;
      Fields f(r.data);
      if (is_strings && r.type == kSstItem) {
        // Only the text is read. The runs and phonetic data after it are left unread, since each
        // record is read on its own.
        f.u8();  // rich-text and phonetic flags; the runs that follow the text are not needed
        globals.strings.push_back(f.wide_string());
      } else if (is_styles && r.type == kFmt) {
        const std::uint16_t id = f.u16();
        globals.styles.add_format(id, f.wide_string());
      } else if (is_styles && r.type == kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (is_styles && r.type == kEndCellXfs) {
        in_cell_xfs = false;
      } else if (is_styles && in_cell_xfs && r.type == kXf) {
        f.u16();  // parent style
        globals.styles.add_style(f.u16());
      }
      if (!f.ok()) return damaged(rel.target);
    }
  }
  // finish() runs after every styles part has been read, before any sheet is opened.
  globals.styles.finish();
  return std::unique_ptr<Workbook>(new XlsbWorkbook(zip, std::move(sheets), std::move(globals)));
}

}  // namespace odk::parse
