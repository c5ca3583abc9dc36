// The CSV branch of extraction: comma-separated records become table rows.
#pragma once

#include <string_view>

#include "parse/content.h"
#include "util/error.h"

namespace odk::parse {

// Reads every record of the bytes as one row, fields unchanged. The dialect: comma separator; no
// header row; records of any length; fields may be enclosed in double quotes, inside which a
// doubled quote stands for one and commas and line breaks belong to the field; no escape character,
// no comments, no trimming; records end at LF, CR or CRLF; a UTF-8 byte-order mark at the start is
// skipped; blank lines give no rows. A record that is not valid UTF-8 fails the whole read with the
// Invalid error "could not read CSV: …". The Content has file type csv.
Result<Content> read_csv_table(std::string_view bytes);

}  // namespace odk::parse
