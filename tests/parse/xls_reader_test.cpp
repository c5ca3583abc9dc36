// The xls reader over hand-made files: strings split across records, formula results, styles,
// and damaged or unsupported files. Files written by LibreOffice are read in spreadsheet_test.cpp.
#include "parse/xls_reader.h"

#include <gtest/gtest.h>

#include "parse/spreadsheet.h"
#include "support/xls_builder.h"

namespace odk::parse {
namespace {

namespace xls = odk::testing::xls;
using xls::put_u16;
using xls::put_u32;
using xls::put_u8;

// Styles: 0 general, 1 built-in date, 2 the custom date format 164.
std::string styles() {
  // The format record holds the custom number 164 as two bytes, then its code as a narrow string;
  // the backslashes make the hyphens literal in the code.
  std::string fmt;
  put_u16(fmt, 164);
  fmt += xls::narrow_string("yyyy\\-mm\\-dd");
  std::string out = xls::record(0x041E, fmt);
  // One style record per format, in this order, so style index 0, 1 and 2 name formats 0, 14 and
  // 164; cells pick a style by that index, as the trailing 1 on the date cells below.
  for (std::uint16_t format : {0, 14, 164}) {
    std::string xf;
    put_u16(xf, 0);
    put_u16(xf, format);
    // Sixteen zero bytes fill out each style record after its two numbers.
    xf += std::string(16, '\0');
    out += xls::record(0x00E0, xf);
  }
  return out;
}

// Two shared strings: "Coffee shop" split after "Coffee " into a CONTINUE record whose flags byte
// switches to two bytes per character, with a rich-text run and extended data after it; then "€5".
std::string shared_strings() {
  // The record opens with two string counts, both 2, then the first string's header.
  std::string sst;
  put_u32(sst, 2);
  put_u32(sst, 2);
  // The first string has 11 characters in all, but only the 7 of "Coffee " fit in this record.
  put_u16(sst, 11);
  put_u8(sst, 0x0C);  // one byte per character, rich text, extended data
  put_u16(sst, 1);    // runs
  put_u32(sst, 3);    // extended bytes
  sst += "Coffee ";
  // The second record resumes mid-string with a fresh flags byte, then the 4 remaining characters
  // (7 + 4 = 11), and only then the run and the 3 extended bytes that the first record announced.
  std::string more;
  put_u8(more, 0x01);  // the rest is two bytes per character
  for (char c : std::string("shop")) put_u16(more, static_cast<unsigned char>(c));
  put_u32(more, 0);  // the run
  more += "xyz";     // the extended data
  // The second string lies wholly in the second record: 2 characters of two bytes each, U+20AC and
  // then '5'.
  put_u16(more, 2);
  put_u8(more, 0x01);
  put_u16(more, 0x20AC);
  put_u16(more, '5');
  return xls::record(0x00FC, sst) + xls::record(0x003C, more);
}

std::string date_mode_1904() {
  std::string d;
  // A value of 1 puts the workbook in the 1904 date system; the 1900 rounds leave the record out.
  put_u16(d, 1);
  return xls::record(0x0022, d);
}

std::string mul_rk(std::uint16_t row, std::uint16_t first_col,
                   const std::vector<std::pair<std::uint16_t, std::uint32_t>>& cells) {
  // Each cell in the run is a style index followed by a four-byte RK value, in column order from
  // first_col.
  std::string d;
  put_u16(d, row);
  put_u16(d, first_col);
  for (const auto& [xf, rk] : cells) {
    put_u16(d, xf);
    put_u32(d, rk);
  }
  // The record ends with the last column it covers: first_col 1 with three cells gives 3.
  put_u16(d, static_cast<std::uint32_t>(first_col + cells.size() - 1));
  return xls::record(0x00BD, d);
}

TEST(XlsReader, CellsOfEveryKind) {
  // A formula whose result field marks a string result; the text follows in the next record, which
  // the reader must pair with the formula at row 3, column 2.
  std::string string_result;
  string_result += xls::formula(3, 2, xls::special_result(0));
  string_result += xls::record(0x0207, xls::narrow_string("from formula"));
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904" : "1900");
    // The same day in each date system: 45292 from 1900 and 43830 from 1904 must both read as
    // 2024-01-01, so both rounds share one expected table.
    const double date = date1904 ? 43830 : 45292;
    xls::Book book;
    // Only the second round puts the 1904 record first in the globals; the styles and shared
    // strings are the same in both rounds.
    book.globals = (date1904 ? date_mode_1904() : "") + styles() + shared_strings();
    // The chart sheet comes first, so the read with no sheet named at the end of each round lands
    // on it.
    book.sheets = {
        {"Chart", "", true},
        {"Data", xls::label_sst(2, 1, 0) + xls::label_sst(2, 2, 1) + xls::label(2, 3, "caf\xE9") +
                     xls::number(3, 1, date, 1) + string_result +
                     xls::formula(3, 3, xls::number_result(0.1 + 0.2)) +
                     mul_rk(4, 1,
                            {{2, (static_cast<std::uint32_t>(date) + 1) << 2 | 2},
                             {0, (static_cast<std::uint32_t>(-7) << 2) | 2},
                             {0, (1234u << 2) | 3}}) +
                     xls::bool_err(5, 1, 1, false) + xls::bool_err(5, 2, 0, false) +
                     xls::bool_err(5, 3, 0x07, true) +
                     xls::formula(6, 1, xls::special_result(1, 1)) +
                     xls::formula(6, 2, xls::special_result(2, 0x2A)) +
                     xls::formula(6, 3, xls::number_result(date), 1)},
    };
    // The label "caf\xE9" holds one byte per character, and that byte must come out as the two
    // UTF-8 bytes of é.
    auto content = read_spreadsheet(xls::file(book), std::string("Data"));
    ASSERT_TRUE(content.ok()) << content.error().display();
    // Rows start at row 2 and columns at 1, the first used cell. For an RK value, 2 in the low two
    // bits marks an integer in the upper bits, and 3 also divides it by 100: (date + 1) << 2 | 2
    // with style 2 gives 2024-01-02, -7 stays -7, and 1234 << 2 | 3 gives 12.34. Error cells give
    // empty text.
    const TableRows expected = {
        {"Coffee shop",
         "\xE2\x82\xAC"
         "5",
         "caf\xC3\xA9"},
        {"2024-01-01", "from formula", "0.30000000000000004"},
        {"2024-01-02", "-7", "12.34"},
        {"true", "false", ""},
        {"true", "", "2024-01-01"},
    };
    EXPECT_EQ(content->rows, expected);

    // With no sheet named, the first sheet is taken even though it is a chart, and the read fails
    // instead of moving on to Data.
    auto chart = read_spreadsheet(xls::file(book), std::nullopt);
    ASSERT_FALSE(chart.ok());
    EXPECT_EQ(chart.error().display(), "could not read sheet 'Chart': it is not a worksheet");
  }
}

TEST(XlsReader, DamagedAndUnsupportedFiles) {
  // A one-sheet book with the number 1 at A1. Each case changes one thing in a copy of it, and the
  // last check shows the unchanged file reads.
  const xls::Book good{{{"S", xls::number(0, 0, 1)}}};
  const std::string good_file = xls::file(good);
  xls::Book encrypted = good;
  // The globals become a single six-byte record, which the reader takes as the mark of a password.
  encrypted.globals = xls::record(0x002F, std::string(6, '\0'));
  xls::Book old = good;
  old.version = 0x0500;
  xls::Book bad_sst = good;
  std::string sst;
  put_u32(sst, 1);
  put_u32(sst, 1000000);  // far more strings than the record holds
  bad_sst.globals = xls::record(0x00FC, sst);
  // Eight zero bytes under this cell record type, too few for the reader.
  xls::Book short_cell{{{"S", xls::record(0x0203, std::string(8, '\0'))}}};
  // The book has no shared strings at all, so index 5 names none.
  xls::Book missing_string{{{"S", xls::label_sst(0, 0, 5)}}};
  std::string looping = good_file;
  looping[512 + 8] = 2;  // the stream's first sector points back at itself
  looping[512 + 9] = 0;
  looping[512 + 10] = 0;
  looping[512 + 11] = 0;

  // Faults in the container or the globals give "could not read Excel file"; faults met while
  // reading a sheet name that sheet instead.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"encrypted", xls::file(encrypted),
       "could not read Excel file: the workbook is password-protected"},
      {"BIFF5 workbook stream", xls::file(old),
       "could not read Excel file: the workbook stream is not in the Excel 97 format"},
      {"Excel 95 stream name", xls::compound_file(xls::workbook_stream(old), "Book"),
       "could not read Excel file: the file was written by Excel 95 or older, which is not "
       "supported"},
      {"compound file without a workbook", xls::compound_file("data", "WordDocument"),
       "could not read Excel file: Cannot detect file format"},
      {"cut short", good_file.substr(0, 1500),
       "could not read Excel file: the compound file is damaged: a sector lies past the end of the "
       "file"},
      {"only a header", good_file.substr(0, 100),
       "could not read Excel file: the compound file is damaged: no header"},
      {"sector chain loops", looping,
       "could not read Excel file: the compound file is damaged: a sector chain loops"},
      {"shared string count past the record", xls::file(bad_sst),
       "could not read Excel file: the workbook stream holds a damaged record"},
      {"cell record too short", xls::file(short_cell),
       "could not read sheet 'S': the workbook stream holds a damaged record"},
      {"missing shared string", xls::file(missing_string),
       "could not read sheet 'S': a cell names the missing shared string '5'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is read with no sheet named, so the sheet errors name the first sheet, S.
    auto content = read_spreadsheet(c.bytes, std::nullopt);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().display(), c.error);
  }
  // The unchanged book still reads, so each failure above comes only from its own change.
  auto ok = read_spreadsheet(good_file, std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->rows, (TableRows{{"1"}}));
}

}  // namespace
}  // namespace odk::parse
