// What a plugin file's name says: its kind, and whether it may be opened as a plugin inside the
// plugins folder.
#pragma once

#include <optional>
#include <string_view>

#include "util/error.h"

namespace odk::library {

// Parser sorts before Rule. Written "parser" and "rule" in JSON.
enum class PluginKind { kParser, kRule };

// The kind a file name tells: the lower-cased name must end in ".yaml" or ".yml"; then it is a
// parser plugin when it contains "parser", else a rule plugin when it contains "rule", else none.
std::optional<PluginKind> plugin_kind_of(std::string_view file_name);

// Accepts a name that names a plugin file directly inside the plugins folder. Refuses, with one
// Invalid message naming the name as given, an empty name, one with "/" or "\" anywhere, one that
// begins with ".", and one without a plugin kind. Looks only at the name.
Status check_file_name(std::string_view file_name);

}  // namespace odk::library
