// What extraction yields from one statement file. Plain value, owned by the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse/file_type.h"
#include "parse/table.h"
#include "util/shared_text.h"

namespace odk::parse {

struct Content {
  // PDF: the plain text of every page, in page order (possibly none). Tables: empty; their one
  // page text is rows.text().
  std::vector<std::string> pages;
  // Tables: one entry per row, one text per cell. PDF: always empty.
  Table rows;
  FileType file_type = FileType::kPdf;
  // The file's bytes when the content holds them (a CSV file read from a shared text): the cells
  // of `rows` view them, and texts taken from the rows may share them instead of copying.
  SharedText bytes;

  // The page texts: a PDF's pages, or exactly the one text of a table (cells joined by tabs, rows
  // by line feeds). Views into this Content.
  std::vector<std::string_view> page_texts() const {
    if (file_type != FileType::kPdf) return {rows.text()};
    return {pages.begin(), pages.end()};
  }
};

}  // namespace odk::parse
