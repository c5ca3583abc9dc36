// What extraction yields from one statement file. Plain value, owned by the caller.
#pragma once

#include <string>
#include <vector>

#include "parse/file_type.h"

namespace odk::parse {

struct Content {
  // PDF: the plain text of every page, in page order (possibly none).
  // Tables: exactly one entry, the whole table as text (cells joined by tabs, rows by line feeds).
  std::vector<std::string> pages;
  // Tables: one entry per row, one text per cell. PDF: always empty.
  std::vector<std::vector<std::string>> rows;
  FileType file_type = FileType::kPdf;
};

}  // namespace odk::parse
