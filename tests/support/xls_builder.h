// Hand-made xls files: BIFF8 records in the stream of a minimal compound file, for the cases that
// files written by LibreOffice do not show (strings split across records, damage, encryption).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/xlsb_builder.h"

namespace odk::testing::xls {

using xlsb::put_f64;
using xlsb::put_u16;
using xlsb::put_u32;
using xlsb::put_u8;

inline std::string record(std::uint16_t type, const std::string& data = {}) {
  std::string out;
  put_u16(out, type);
  put_u16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// A one-byte-per-character string with a 16-bit (or 8-bit) length and a flags byte.
inline std::string narrow_string(const std::string& latin1, bool short_length = false) {
  std::string d;
  if (short_length) {
    put_u8(d, static_cast<std::uint32_t>(latin1.size()));
  } else {
    put_u16(d, static_cast<std::uint32_t>(latin1.size()));
  }
  put_u8(d, 0);
  return d + latin1;
}

inline std::string cell(std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
  std::string d;
  put_u16(d, row);
  put_u16(d, col);
  put_u16(d, xf);
  return d;
}
inline std::string number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf = 0) {
  std::string d = cell(row, col, xf);
  put_f64(d, v);
  return record(0x0203, d);
}
inline std::string label_sst(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
  std::string d = cell(row, col, 0);
  put_u32(d, index);
  return record(0x00FD, d);
}
inline std::string label(std::uint16_t row, std::uint16_t col, const std::string& latin1) {
  return record(0x0204, cell(row, col, 0) + narrow_string(latin1));
}
inline std::string bool_err(std::uint16_t row, std::uint16_t col, std::uint8_t value, bool error) {
  std::string d = cell(row, col, 0);
  put_u8(d, value);
  put_u8(d, error ? 1 : 0);
  return record(0x0205, d);
}
// A formula cell whose cached result is given by its eight result bytes.
inline std::string formula(std::uint16_t row, std::uint16_t col, const std::string& result,
                           std::uint16_t xf = 0) {
  std::string d = cell(row, col, xf) + result;
  put_u16(d, 0);  // flags
  put_u32(d, 0);  // chn
  put_u16(d, 0);  // empty formula
  return record(0x0006, d);
}
inline std::string special_result(std::uint8_t type, std::uint8_t value = 0) {
  std::string r;
  put_u8(r, type);
  put_u8(r, 0);
  put_u8(r, value);
  put_u8(r, 0);
  put_u8(r, 0);
  put_u8(r, 0);
  put_u16(r, 0xFFFF);
  return r;
}
inline std::string number_result(double v) {
  std::string r;
  put_f64(r, v);
  return r;
}

struct Sheet {
  std::string name;
  std::string records;  // the cell records between the sheet's BOF and EOF
  bool chart = false;
};

struct Book {
  std::vector<Sheet> sheets;
  std::string globals;  // extra global records (DATEMODE, FORMAT, XF, SST, FILEPASS ...)
  std::uint16_t version = 0x0600;
};

inline std::string bof(std::uint16_t version, std::uint16_t kind) {
  std::string d;
  put_u16(d, version);
  put_u16(d, kind);
  d += std::string(12, '\0');
  return record(0x0809, d);
}

inline std::string workbook_stream(const Book& book) {
  std::string head = bof(book.version, 0x0005) + book.globals;
  std::string bound_sheets;
  size_t bound_size = 0;
  for (const auto& s : book.sheets) bound_size += 4 + 6 + 2 + s.name.size();
  size_t offset = head.size() + bound_size + 4;  // after the global EOF
  std::string bodies;
  for (const auto& s : book.sheets) {
    std::string d;
    put_u32(d, static_cast<std::uint32_t>(offset + bodies.size()));
    put_u8(d, 0);
    put_u8(d, s.chart ? 2 : 0);
    d += narrow_string(s.name, true);
    bound_sheets += record(0x0085, d);
    bodies += bof(book.version, s.chart ? 0x0020 : 0x0010) + s.records + record(0x000A);
  }
  return head + bound_sheets + record(0x000A) + bodies;
}

// A version 3 compound file holding one stream of that name; the stream is padded to the
// 4096 bytes below which streams would live in the mini stream.
inline std::string compound_file(std::string stream, const std::string& name = "Workbook") {
  if (stream.size() < 4096) stream.resize(4096, '\0');
  const std::uint32_t sectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
  std::string out;
  out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
  put_u16(out, 0x3E);
  put_u16(out, 3);
  put_u16(out, 0xFFFE);
  put_u16(out, 9);
  put_u16(out, 6);
  out += std::string(6, '\0');
  put_u32(out, 0);  // directory sectors (version 3)
  put_u32(out, 1);  // FAT sectors
  put_u32(out, 1);  // first directory sector
  put_u32(out, 0);
  put_u32(out, 4096);
  put_u32(out, 0xFFFFFFFE);  // no mini FAT
  put_u32(out, 0);
  put_u32(out, 0xFFFFFFFE);  // no DIFAT sectors
  put_u32(out, 0);
  put_u32(out, 0);  // the FAT is sector 0
  for (int i = 1; i < 109; ++i) put_u32(out, 0xFFFFFFFF);

  std::string fat;
  put_u32(fat, 0xFFFFFFFD);
  put_u32(fat, 0xFFFFFFFE);
  for (std::uint32_t i = 0; i < sectors; ++i) put_u32(fat, i + 1 < sectors ? i + 3 : 0xFFFFFFFE);
  while (fat.size() < 512) put_u32(fat, 0xFFFFFFFF);

  auto entry = [](const std::string& entry_name, std::uint8_t type, std::uint32_t child,
                  std::uint32_t start, std::uint32_t size) {
    std::string e;
    for (char c : entry_name) put_u16(e, static_cast<unsigned char>(c));
    e.resize(64, '\0');
    put_u16(e, static_cast<std::uint32_t>(entry_name.size() * 2 + 2));
    put_u8(e, type);
    put_u8(e, 1);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, child);
    e.resize(0x74, '\0');
    put_u32(e, start);
    put_u32(e, size);
    put_u32(e, 0);
    return e;
  };
  std::string dir = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                    entry(name, 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size()));
  dir.resize(512, '\0');
  stream.resize(static_cast<size_t>(sectors) * 512, '\0');
  return out + fat + dir + stream;
}

inline std::string file(const Book& book) { return compound_file(workbook_stream(book)); }

}  // namespace odk::testing::xls
