// File access on behalf of the interface, through the shared file helpers.
#include "app/shell_commands.h"

#include "parse/plugin_format_guide.h"
#include "rules/rule_format_guide.h"
#include "util/fs.h"

namespace odk::app {

Result<RawBytes> read_file_bytes(const std::string& path) {
  ODK_ASSIGN_OR_RETURN(std::string data, fs::read_file(path));
  return RawBytes{std::move(data)};
}

Status save_text_file(const std::string& path, const std::string& text) {
  return fs::write_file(path, text);
}

std::string plugin_format() { return std::string(parse::plugin_format_guide()); }

std::string rule_format() { return std::string(rules::rule_format_guide()); }

}  // namespace odk::app
