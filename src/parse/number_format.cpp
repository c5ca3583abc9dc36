// Date detection from number format ids and codes.
#include "parse/number_format.h"

namespace odk::parse {

bool is_builtin_date_format(std::uint32_t id) {
  // Any id outside these ranges, including 0, is not a date.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const size_t close = code.find('"', i + 1);
        // An unterminated quote makes the whole code count as not a date.
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*':
        // This skips the character after the mark, so "\d" or "_m" shows a letter and is not a
        // token.
        ++i;  // the next character is shown or used for spacing, not a token
        break;
      case '[': {
        const size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view inside = code.substr(i + 1, close - i - 1);
        // Brackets holding only h, m and s letters are elapsed time. So "[h]:mm" is true at the
        // bracket, while "[Red]0.00" and an empty "[]" are skipped.
        bool elapsed = !inside.empty();
        for (char k : inside)
          if (k != 'h' && k != 'H' && k != 'm' && k != 'M' && k != 's' && k != 'S') elapsed = false;
        if (elapsed) return true;
        i = close;
        break;
      }
      case 'd':
      case 'D':
      case 'm':
      case 'M':
      case 'y':
      case 'Y':
      case 'h':
      case 'H':
      case 's':
      // The first such letter outside quotes and brackets decides. "yyyy-mm-dd" is true at 'y',
      // while "General" and "0.00" hold none and are false. 'm' counts whether it is a month or a
      // minute.
      case 'S': return true;
      default: break;
    }
  }
  return false;
}

void DateStyles::finish() {
  // This fills one flag per added style, so it must run after the last add_style; a style index
  // beyond the list reads as not a date.
  is_date_.assign(style_formats_.size(), false);
  for (size_t i = 0; i < style_formats_.size(); ++i) {
    const std::uint32_t id = style_formats_[i];
    const auto it = codes_.find(id);
    // A code added for an id takes precedence over the built-in table. If a workbook gives id 14
    // the code "0.00", its styles are not dates.
    is_date_[i] = it != codes_.end() ? is_date_format_code(it->second) : is_builtin_date_format(id);
  }
}

}  // namespace odk::parse
