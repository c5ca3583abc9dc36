// Readers of the values captured from statements: collapsed text, amounts and calendar dates.
// Pure functions; none of them fails, an unreadable value is simply absent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace odk::parse {

using Date = std::chrono::year_month_day;

// The words of the text (runs of non-white-space, Unicode White_Space) joined by one blank.
std::string collapse(std::string_view text);
// The same into `out`, whose room is kept for the next text.
void collapse_into(std::string_view text, std::string& out);

// An amount as statements write it: "(120.00)" and any ASCII '-' make it negative; only ASCII
// digits and '.' are kept (thousands separators, currency, blanks, Cr/Dr dropped), and what is
// left must be digits with at most one point. A comma is never a decimal separator.
std::optional<double> parse_amount(std::string_view text);

// The formats tried when a plugin lists none, in order.
const std::vector<std::string>& default_date_formats();

// A calendar date from 1900 on. Commas become blanks and white space is collapsed; the formats
// (`formats` empty means the defaults) are tried in order and the first that reads the whole text
// as an existing date of 1900 or later wins. When none does and the text had white space, the
// same is tried once more with all white space removed (dates spaced out in PDF text).
//
// Format directives: %d %e %m (one or two digits), %Y (up to four digits), %y (one or two
// digits; 00-69 is 2000-2069, 70-99 is 1970-1999), %b/%h (three-letter English month, any case),
// %B (full or three-letter English month, any case), %a/%A (English weekday, not checked against
// the date), %j (day of the year), %H %I %M %S (read and ignored), %p (AM/PM), %F (%Y-%m-%d),
// %D (%m/%d/%y), %% and %n/%t (white space). A blank in the format matches any run of white
// space, including none; every other character must appear as written. A format with any other
// directive reads nothing.
std::optional<Date> parse_date(std::string_view text, const std::vector<std::string>& formats);

// YYYY-MM-DD.
std::string format_date(const Date& date);

}  // namespace odk::parse
