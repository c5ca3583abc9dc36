// Line grouping and PDF record reading of the parsing engine.
#include "parse/line_records.h"

#include "parse/statement_values.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// An empty pattern list never matches, so an empty ignore or end list drops nothing.
bool any_match(const std::vector<regex::Regex>& patterns, std::string_view line) {
  for (const auto& re : patterns)
    if (re.is_match(line)) return true;
  return false;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view page) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // The loop stops at the end of the text, so "a\nb\n" gives two lines, while "a\n\nb" gives "a",
  // an empty line and "b".
  while (pos < page.size()) {
    size_t end = page.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(page.substr(pos));
      break;
    }
    std::string_view line = page.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::optional<std::string> first_capture(const regex::Regex& pattern, std::string_view text) {
  auto match = pattern.find(text);
  if (!match) return std::nullopt;
  // When group 1 exists but took no part in the match, the whole match is used instead.
  std::optional<std::string_view> value =
      pattern.group_count() >= 1 ? match->group(1) : std::nullopt;
  return collapse(value ? *value : match->text());
}

std::vector<LineRecord> group_lines(const LineGroups& groups,
                                    const std::vector<std::string_view>& pages) {
  std::vector<LineRecord> records;
  std::optional<LineRecord> current;
  for (size_t index = 0; index < pages.size(); ++index) {
    // Page numbers count from 1, matching LineRecord's default.
    auto page = static_cast<uint32_t>(index + 1);
    for (std::string_view line : split_lines(pages[index])) {
      if (text::is_blank(line)) continue;
      // The ignore test comes first, so a line that also matches the start pattern is still
      // dropped.
      if (any_match(groups.ignore, line)) continue;
      // The start test comes before the end tests, so a line matching both begins a new record.
      if (groups.start.is_match(line)) {
        if (current) records.push_back(std::move(*current));
        current = LineRecord{page, std::string(line)};
      } else if (any_match(groups.end, line)) {
        if (current) records.push_back(std::move(*current));
        current.reset();
      } else if (current) {
        current->text += ' ';
        current->text += line;
      }
    }
  }
  // The last open record is kept even when no end line closes it.
  if (current) records.push_back(std::move(*current));
  return records;
}

std::vector<RawRow> pdf_records(const CompiledPdf& pdf, const std::vector<LineRecord>& records,
                                std::vector<Unmatched>& unmatched) {
  const auto& re = pdf.pattern;
  // Group indices are looked up once per call. A name the pattern lacks stays empty, and its value
  // is the empty string for every row.
  std::optional<size_t> groups[std::size(kRawValueNames)];
  for (size_t i = 0; i < std::size(kRawValueNames); ++i)
    groups[i] = re.group_index(kRawValueNames[i]);
  std::vector<RawRow> rows;
  for (const auto& record : records) {
    // The collapsed text is what gets matched. That same text is stored in the row or in the
    // unmatched entry, so both show what the pattern saw.
    std::string text = collapse(record.text);
    auto match = re.find(text);
    if (!match) {
      unmatched.push_back(Unmatched{record.page, std::move(text), "pdf.pattern didn't match"});
      continue;
    }
    auto value = [&](size_t i) -> std::string {
      if (!groups[i]) return {};
      auto g = match->group(*groups[i]);
      // A named group that took no part in the match also gives an empty value.
      return g ? std::string(text::trim(*g)) : std::string();
    };
    rows.push_back(make_raw_row(text, record.page, value));
  }
  return rows;
}

}  // namespace odk::parse
