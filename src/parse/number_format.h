// Which number formats of a spreadsheet show their number as a date or a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace odk::parse {

// True for the built-in format ids that show dates or times (the same ids in xls, xlsx and xlsb).
bool is_builtin_date_format(std::uint32_t id);

// True when a format code shows a date or time: it has a day, month, year, hour, minute or second
// token outside quoted text, escaped characters and bracketed colours, locales or conditions
// ("[h]", "[mm]" and "[ss]" elapsed-time tokens count).
bool is_date_format_code(std::string_view code);

// The number formats and cell styles of one workbook: tells for a style index whether its cells
// hold dates. Unknown styles and formats are not dates.
class DateStyles {
 public:
  void add_format(std::uint32_t id, std::string code) { codes_[id] = std::move(code); }
  void add_style(std::uint32_t format_id) { style_formats_.push_back(format_id); }
  // Call once every format and style is added.
  void finish();
  bool is_date(std::uint32_t style) const { return style < is_date_.size() && is_date_[style]; }

 private:
  std::unordered_map<std::uint32_t, std::string> codes_;
  std::vector<std::uint32_t> style_formats_;
  std::vector<bool> is_date_;
};

}  // namespace odk::parse
