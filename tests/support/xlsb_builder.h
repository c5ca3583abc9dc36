// Hand-made xlsb packages: BIFF12 records (a variable-length type and size, then the data) in the
// parts of an Office Open XML package, for tests. No tool here writes xlsb; LibreOffice reads
// these.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "util/zip.h"

namespace odk::testing::xlsb {

// Each writer appends little-endian bytes, and put_u8 keeps only the low 8 bits, so put_u16 and
// put_u32 drop higher bits without notice: put_u16(s, 0x12345) writes 45 23.
inline void put_u8(std::string& s, std::uint32_t v) { s += static_cast<char>(v & 0xFF); }
inline void put_u16(std::string& s, std::uint32_t v) {
  put_u8(s, v);
  put_u8(s, v >> 8);
}
inline void put_u32(std::string& s, std::uint32_t v) {
  put_u16(s, v & 0xFFFF);
  put_u16(s, v >> 16);
}
// Copies the double's bit pattern into a 64-bit integer and writes its low 32 bits first, so 1.0,
// whose bits are 0x3FF0000000000000, comes out as 00 00 00 00 00 00 F0 3F.
inline void put_f64(std::string& s, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_u32(s, static_cast<std::uint32_t>(bits));
  put_u32(s, static_cast<std::uint32_t>(bits >> 32));
}
// ASCII text as a length-prefixed UTF-16LE string.
inline void put_wide(std::string& s, const std::string& ascii) {
  // The length counts characters, not bytes, and each byte becomes one 16-bit unit with a zero
  // high byte, so "ab" gives 02 00 00 00 61 00 62 00 and an empty string is four zero bytes.
  put_u32(s, static_cast<std::uint32_t>(ascii.size()));
  for (char c : ascii) put_u16(s, static_cast<unsigned char>(c));
}

// Type and size are each written seven bits per byte, low bits first, with 0x80 set on every byte
// but the last; the do-while writes a single zero byte for zero. Type 0x0296 gives 96 05, and a
// 200-byte size gives C8 01.
inline std::string record(std::uint32_t type, const std::string& data = {}) {
  std::string out;
  do {
    std::uint32_t byte = type & 0x7F;
    type >>= 7;
    if (type) byte |= 0x80;
    put_u8(out, byte);
  } while (type);
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  do {
    std::uint32_t byte = size & 0x7F;
    size >>= 7;
    if (size) byte |= 0x80;
    put_u8(out, byte);
  } while (size);
  return out + data;
}

// Cell records built below carry only a column, so a sheet's cells string puts each row record
// before the cells of that row.
inline std::string row(std::uint32_t index) {
  std::string d;
  put_u32(d, index);
  put_u32(d, 0);    // style
  put_u16(d, 300);  // height
  put_u16(d, 0);
  put_u8(d, 0);
  put_u32(d, 0);  // no column spans
  return record(0x0000, d);
}
// Every cell record starts with these eight bytes; the style is cut to 24 bits, which leaves the
// top byte of the second field zero.
inline std::string cell_head(std::uint32_t col, std::uint32_t style) {
  std::string d;
  put_u32(d, col);
  put_u32(d, style & 0xFFFFFF);
  return d;
}
inline std::string real(std::uint32_t col, double v, std::uint32_t style = 0) {
  std::string d = cell_head(col, style);
  put_f64(d, v);
  return record(0x0005, d);
}
// The 32-bit value is written exactly as given, so the caller passes an already encoded RK number.
inline std::string rk(std::uint32_t col, std::uint32_t value, std::uint32_t style = 0) {
  std::string d = cell_head(col, style);
  put_u32(d, value);
  return record(0x0002, d);
}
// index picks an entry of Book::strings, counted from 0 in the order listed.
inline std::string shared(std::uint32_t col, std::uint32_t index) {
  std::string d = cell_head(col, 0);
  put_u32(d, index);
  return record(0x0007, d);
}
inline std::string inline_text(std::uint32_t col, const std::string& text) {
  std::string d = cell_head(col, 0);
  put_wide(d, text);
  return record(0x0006, d);
}
inline std::string boolean(std::uint32_t col, bool v) {
  std::string d = cell_head(col, 0);
  put_u8(d, v ? 1 : 0);
  return record(0x0004, d);
}
inline std::string error(std::uint32_t col, std::uint8_t code) {
  std::string d = cell_head(col, 0);
  put_u8(d, code);
  return record(0x0003, d);
}
inline std::string blank(std::uint32_t col, std::uint32_t style = 0) {
  return record(0x0001, cell_head(col, style));
}

struct Sheet {
  std::string name;
  std::string cells;  // row and cell records
};

struct Book {
  std::vector<Sheet> sheets;
  // Written in this order into the shared strings part, so shared(col, i) shows strings[i].
  std::vector<std::string> strings;
  std::vector<std::pair<std::uint16_t, std::string>> formats;  // custom number formats
  // One cell style per entry, each naming that number format id; the default single 0 gives style
  // 0 a format even when a test sets none.
  std::vector<std::uint16_t> cell_xf_formats = {0};
  // Becomes the first field of the workbook properties record, 1 when set and 0 otherwise.
  bool date1904 = false;
};

// The styles and shared strings parts are always written, even when empty, and the workbook names
// sheet i with sheet id i+1 and relationship rId(i+1), which points at worksheets/sheet(i+1).bin.
inline std::vector<zip::NewEntry> entries(const Book& book) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = record(0x0083);  // begin book
  std::string prop;
  put_u32(prop, book.date1904 ? 1 : 0);
  put_u32(prop, 0);
  put_wide(prop, "");
  wb += record(0x0099, prop);
  wb += record(0x008F);  // begin sheets
  std::string rels, types;
  std::vector<zip::NewEntry> out;
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    std::string sh;
    put_u32(sh, 0);
    put_u32(sh, static_cast<std::uint32_t>(i + 1));
    put_wide(sh, "rId" + n);
    put_wide(sh, book.sheets[i].name);
    wb += record(0x009C, sh);
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".bin\"/>";
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
    // Each sheet part wraps the caller's records in two nested begin and end pairs, 0x0081 and
    // 0x0091 before, 0x0092 and 0x0082 after.
    out.push_back(
        {"xl/worksheets/sheet" + n + ".bin",
         record(0x0081) + record(0x0091) + book.sheets[i].cells + record(0x0092) + record(0x0082)});
  }
  // Closes the sheet list and then the book, in the reverse order of the two begin records.
  wb += record(0x0090) + record(0x0084);

  std::string sst;
  // Both counts are set to the number of strings.
  put_u32(sst, static_cast<std::uint32_t>(book.strings.size()));
  put_u32(sst, static_cast<std::uint32_t>(book.strings.size()));
  std::string strings = record(0x009F, sst);
  for (const auto& s : book.strings) {
    std::string item;
    // A zero flags byte goes before each string, so every item is plain text with no extra parts.
    put_u8(item, 0);
    put_wide(item, s);
    strings += record(0x0013, item);
  }
  strings += record(0x00A0);

  std::string styles = record(0x0296);
  std::string count;
  put_u32(count, static_cast<std::uint32_t>(book.formats.size()));
  styles += record(0x0267, count);
  for (const auto& [id, code] : book.formats) {
    std::string f;
    put_u16(f, id);
    put_wide(f, code);
    styles += record(0x002C, f);
  }
  styles += record(0x0268);
  count.clear();
  put_u32(count, static_cast<std::uint32_t>(book.cell_xf_formats.size()));
  styles += record(0x0269, count);
  for (std::uint16_t fmt : book.cell_xf_formats) {
    std::string xf;
    // Each XF record is sixteen bytes: 0xFFFF, the number format id, then twelve zero bytes.
    put_u16(xf, 0xFFFF);
    put_u16(xf, fmt);
    for (int k = 0; k < 12; ++k) put_u8(xf, 0);
    styles += record(0x002F, xf);
  }
  styles += record(0x026A) + record(0x0297);

  // The fixed ids rIdS and rIdT cannot clash with the numbered sheet ids rId1, rId2 and so on.
  rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/styles\" Target=\"styles.bin\"/>";
  rels +=
      "<Relationship Id=\"rIdT\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.bin\"/>";
  // Package parts go ahead of the sheet parts, content types first; the Default for .bin gives
  // workbook.bin the main workbook type, while styles, shared strings and sheets get their own
  // Override.
  out.insert(
      out.begin(),
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"bin\" "
        "ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
        "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
        "<Override PartName=\"/xl/sharedStrings.bin\" "
        "ContentType=\"application/vnd.ms-excel.sharedStrings\"/>" +
            types + "</Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "/officeDocument\" Target=\"xl/workbook.bin\"/>"
            "</Relationships>"},
       {"xl/workbook.bin", wb},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
            rels + "</Relationships>"},
       {"xl/styles.bin", styles},
       {"xl/sharedStrings.bin", strings}});
  return out;
}

// When zip::write fails the result is an empty string with no other sign, so a test then reads an
// empty file.
inline std::string file(const Book& book) {
  auto archive = zip::write(entries(book));
  return archive.ok() ? *archive : std::string();
}

}  // namespace odk::testing::xlsb
