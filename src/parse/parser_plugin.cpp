// Words and defaults of the parser-plugin record.
#include "parse/parser_plugin.h"

namespace odk::parse {

std::string_view sign_word(Sign sign) { return kSignWords[static_cast<size_t>(sign)]; }

std::vector<std::string> default_credit_markers() { return {"cr", "credit"}; }

}  // namespace odk::parse
