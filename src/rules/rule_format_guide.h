// The guide to the rule-plugin format (Markdown, UTF-8, every line ending in a line feed) that
// users and AI assistants read. Its first line is "# ODK rule plugin format (version 1)".
#pragma once

#include <string_view>

namespace odk::rules {

// File name under which the guide is written beside the plugins.
inline constexpr std::string_view kRuleFormatFileName = "RULE_FORMAT.md";

// The whole guide; the same bytes on every call, valid for the program's lifetime.
std::string_view rule_format_guide();

}  // namespace odk::rules
