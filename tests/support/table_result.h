// One text for what a table read gave, so that tables of cases can hold successes and failures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/content.h"
#include "parse/spreadsheet.h"
#include "util/error.h"

namespace odk::testing {

// The page text of a table, or "error: " followed by the failure's display text.
inline std::string page_or_error(const Result<parse::Content>& result) {
  if (!result.ok()) return "error: " + result.error().display();
  const std::vector<std::string_view> pages = result->page_texts();
  if (pages.size() != 1) return "(" + std::to_string(pages.size()) + " pages)";
  return std::string(pages.front());
}

inline std::string expected_result(bool ok, const char* text) {
  return ok ? std::string(text) : "error: " + std::string(text);
}

// One read of a spreadsheet's sheet and what it must give.
struct SheetCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> sheet;
  const char* result;  // the page text, or the error's display text
  bool ok;
};

inline void expect_sheet_cases(const std::vector<SheetCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_or_error(parse::read_spreadsheet(c.bytes, c.sheet)),
              expected_result(c.ok, c.result));
  }
}

}  // namespace odk::testing
