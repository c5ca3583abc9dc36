// What a plugin file's name says: its kind, whether it may be opened as a plugin inside the
// plugins folder, and the name under which a new plugin is saved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::plugin {

// Parser sorts before Rule. Written "parser" and "rule" in JSON.
enum class PluginKind { kParser, kRule };

inline constexpr std::string_view kPluginKindWords[] = {"parser", "rule"};

// "parser" or "rule".
std::string_view kind_word(PluginKind kind);
Json to_json(PluginKind kind);
// Exactly "parser" or "rule" as a JSON string; anything else is an Invalid error with the standard
// record message ("unknown variant `x`, expected `parser` or `rule`").
Result<PluginKind> plugin_kind_from_json(const Json& value);

// The kind a file name tells: the lower-cased name must end in ".yaml" or ".yml"; then it is a
// parser plugin when it contains "parser", else a rule plugin when it contains "rule", else none.
std::optional<PluginKind> plugin_kind_of(std::string_view file_name);

// Accepts a name that names a plugin file directly inside the plugins folder. Refuses, with one
// Invalid message naming the name as given, an empty name, one with "/", "\" or a NUL byte
// anywhere (the system would cut the name there), one that begins with ".", and one without a
// plugin kind. Looks only at the name.
Status check_file_name(std::string_view file_name);

// The file name for a new plugin with this display name: the lower-cased name cut at every
// character that is not an ASCII letter or digit, the pieces joined by "-" ("plugin" when none is
// left), then "-parser" or "-rule" unless that word is in it already, then ".yaml". For a rule
// plugin every "parser" in the name becomes "parsing", so that the name tells the right kind.
// "Acme Bank Credit Card" as a parser gives "acme-bank-credit-card-parser.yaml". The result
// always passes check_file_name.
std::string file_name_for(std::string_view name, PluginKind kind);

// The largest plugin text that is checked, saved or loaded: plugins are a few KiB, and checking a
// far larger text would hold the window for a minute.
inline constexpr size_t kMaxPluginBytes = size_t{4} << 20;

// "The plugin is larger than the limit of 4 MiB" when `bytes` is over kMaxPluginBytes, else none.
std::optional<std::string> size_problem(size_t bytes);

// Reads a plugin file whole. One over kMaxPluginBytes is refused before it is read, with the
// Invalid error "{file name} is larger than the limit of 4 MiB for a plugin"; other failures are
// the I/O errors of reading.
Result<std::string> read_plugin_file(const std::filesystem::path& path);

}  // namespace odk::plugin
