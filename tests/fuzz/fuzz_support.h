// Shared pieces of the fuzz targets: a failed property check, the check that a table reader gave
// only rows it read, and the packing of several named parts into one fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parse/content.h"
#include "parse/table.h"
#include "util/text.h"
#include "util/zip.h"

namespace odk::fuzz {

// A broken property: printed and turned into a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A table reader's success: one page that is exactly its rows laid out again, so no row is
// reported that the page does not show and the other way round.
inline void check_table(const parse::Content& content) {
  check(content.pages.empty() && content.page_texts().size() == 1,
        "a table gives exactly one page");
  const parse::Content again = parse::table_content(content.rows.rows(), content.file_type);
  check(again.page_texts() == content.page_texts(), "the page text is the rows laid out",
        content.rows.text());
}

// A spreadsheet's rows span its used range: every row has the same width.
inline void check_rectangular(const parse::TableRows& rows) {
  for (const auto& row : rows) check(row.size() == rows.front().size(), "rows of one width");
}

// Several named parts in one input: "name\x01bytes\x02name\x01bytes…". A part without a name mark
// is skipped, and so is one whose name the archive writer refuses (empty, holding NUL, or not
// UTF-8): the packing is the harness's, the reader is what is under test. The seeds are made from
// the parts of the fixtures' archives.
inline std::vector<zip::NewEntry> split_parts(std::string_view input) {
  std::vector<zip::NewEntry> parts;
  while (!input.empty()) {
    size_t end = input.find('\x02');
    std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    size_t mark = part.find('\x01');
    if (mark == std::string_view::npos) continue;
    const std::string_view name = part.substr(0, mark);
    if (name.empty() || name.find('\0') != std::string_view::npos || !text::is_valid_utf8(name))
      continue;
    parts.push_back({std::string(part.substr(0, mark)), std::string(part.substr(mark + 1))});
  }
  return parts;
}

inline std::string join_parts(const std::vector<zip::NewEntry>& parts) {
  std::string out;
  for (const auto& p : parts) out += p.name + '\x01' + p.data + '\x02';
  return out;
}

}  // namespace odk::fuzz
