// The fence scan over the reply's lines.
#include "library/ai_reply.h"

#include <optional>
#include <vector>

#include "parse/line_records.h"
#include "util/text.h"

namespace odk::library {
namespace {

// Scans the reply line by line with three states: outside any fence, inside a fence whose label
// marks YAML, or inside some other fence. Lines are collected only in the YAML state, and the
// first fence line met there ends the scan whatever its label. When no such block is found, the
// trimmed reply is returned instead.
enum class Where { kOutside, kYaml, kOther };

// The label of a fence line, or none when the line is no fence.
std::optional<std::string> fence_label(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (!rest.starts_with("```")) return std::nullopt;
  const size_t after = rest.find_first_not_of('`');
  // Strips every leading backtick, so "````yml" gives the label "yml" and a bare "```" gives an
  // empty label.
  rest = after == std::string_view::npos ? std::string_view() : rest.substr(after);
  return text::to_lower(text::trim(rest));
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    out.append(line);
    out += '\n';
  }
  // A block with no lines, such as an opening fence directly followed by its closing one, yields a
  // single line feed.
  return lines.empty() ? std::string("\n") : out;
}

}  // namespace

std::string yaml_from_reply(std::string_view reply) {
  Where where = Where::kOutside;
  std::vector<std::string_view> collected;
  for (std::string_view line : parse::split_lines(reply)) {
    std::optional<std::string> label = fence_label(line);
    if (!label) {
      if (where == Where::kYaml) collected.push_back(line);
      continue;
    }
    switch (where) {
      case Where::kOutside:
        where =
            label->empty() || *label == "yaml" || *label == "yml" ? Where::kYaml : Where::kOther;
        break;
      case Where::kYaml: return joined(collected);
      case Where::kOther: where = Where::kOutside; break;
    }
  }
  if (where == Where::kYaml && !collected.empty()) return joined(collected);
  return std::string(text::trim(reply)) + "\n";
}

std::string yaml_from_ai_reply(const std::string& reply) { return yaml_from_reply(reply); }

}  // namespace odk::library
