// The properties every spreadsheet reader keeps, checked on one opened workbook: each sheet reads
// the same twice and spans a rectangle, extraction gives the same rows for it (the first sheet
// when none is named), and a sheet that the workbook does not list gives no rows.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "parse/spreadsheet.h"
#include "parse/workbook.h"

namespace odk::fuzz {

inline Result<parse::TableRows> sheet_rows(const parse::Workbook& book, const std::string& name) {
  parse::SheetCells cells;
  ODK_TRY(book.read_sheet(name, cells));
  ODK_ASSIGN_OR_RETURN(parse::Table table, cells.take_rows());
  return table.rows();
}

// Whether a format reader leaves the archive to the next one (no error, no workbook).
template <typename Open>
bool passes_on(Open open, const zip::Reader& zip) {
  auto book = open(zip);
  return book.ok() && !*book;
}

// `extracted`: whether extraction picks this reader for the bytes, so that its answers must agree.
inline void check_workbook(std::string_view bytes, const parse::Workbook& book, bool extracted) {
  const std::vector<std::string> names = book.sheet_names();
  for (const std::string& name : names) {
    auto rows = sheet_rows(book, name);
    auto again = sheet_rows(book, name);
    check(rows.ok() == again.ok(), "a sheet reads the same twice", name);
    if (!rows.ok()) continue;
    check(*rows == *again, "a sheet gives the same rows twice", name);
    check_rectangular(*rows);
    if (!extracted) continue;
    // Several sheets of one name: extraction reads the one the reader finds first.
    if (std::count(names.begin(), names.end(), name) != 1) continue;
    auto content = parse::read_spreadsheet(bytes, name);
    check(content.ok(), "extraction reads a sheet the reader reads", name);
    check(content->rows == *rows, "extraction gives the reader's rows", name);
    check_table(*content);
  }
  const std::string absent = "\x01 not a sheet";
  if (std::find(names.begin(), names.end(), absent) == names.end())
    check(!sheet_rows(book, absent).ok(), "a sheet that is not listed gives no rows");
  if (extracted && !names.empty()) {
    auto first = parse::read_spreadsheet(bytes, std::nullopt);
    auto named = parse::read_spreadsheet(bytes, names.front());
    check(first.ok() == named.ok(), "the default sheet is the first one");
    if (first.ok()) check(first->rows == named->rows, "the default sheet is the first one");
  }
}

// Packs the input's parts into a ZIP archive and checks the workbook `open` reads from it.
// `earlier` are the readers extraction tries first: only when they all pass the archive on does
// extraction reach this one.
template <typename Open, typename... Earlier>
void check_package(std::string_view input, Open open, Earlier... earlier) {
  const auto parts = split_parts(input);
  if (parts.empty()) return;
  auto package = zip::write(parts);
  if (!package.ok()) return;
  auto zip = zip::Reader::open(*package);
  check(zip.ok(), "a written archive opens");
  auto book = open(*zip);
  if (!book.ok() || !*book) return;
  check_workbook(*package, **book, (passes_on(earlier, *zip) && ...));
}

}  // namespace odk::fuzz
