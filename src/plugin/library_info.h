// The optional `library` block of parser and rule plugins: where a shared plugin belongs in the
// plugin library, who wrote it and when it last changed. Plain data with its check and JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json_fwd.h"
#include "util/yaml.h"

namespace odk::plugin {

struct Author {
  std::string name;  // required in YAML and JSON; may still be blank (the check reports it)
  std::string link;  // empty when not given
  bool operator==(const Author&) const = default;
};

// Fields in key order. A missing text is empty, a missing list empty, a missing author absent.
struct LibraryInfo {
  std::string country;
  std::string institution;
  std::string statement_type;
  std::vector<std::string> email_domains;
  std::optional<Author> author;
  std::string maintainer;
  std::string updated;

  bool operator==(const LibraryInfo&) const = default;
};

// Keys of the block and of its author, in order (for "expected one of" messages).
inline constexpr std::string_view kLibraryKeys[] = {
    "country", "institution", "statementType", "emailDomains", "author", "maintainer", "updated"};
inline constexpr std::string_view kAuthorKeys[] = {"name", "link"};

// Reads the value of a plugin's `library` key: null gives none, otherwise a mapping of the keys
// above (closed sets, listed without quotes in the unknown-key message); `author` may be null
// (absent) or a mapping whose `name` is required. Errors are the YAML reader's, with position.
Result<std::optional<LibraryInfo>> read_yaml(const yaml::Node& node);
// The same for a value known not to be null, as a plugin record reads its optional `library` key.
Result<LibraryInfo> read_yaml_block(const yaml::Node& node);

// The block's problems in a fixed order, each beginning "library."; empty when it is sound.
// Never fails.
std::vector<std::string> check(const LibraryInfo& info);

// The JSON object: keys in order, empty texts, an empty list and an absent author left out
// (a block with nothing set is an empty object). `author` always has `name`, `link` only when set.
Json to_json(const LibraryInfo& info);
// Adds the key "library" to `object`: null when there is no block, else to_json of it.
void write_json(Json& object, const std::optional<LibraryInfo>& info);
// Reads the JSON object: every key optional, texts must be strings, `author` null (absent) or an
// object with a string `name` and an optional string `link`; unknown keys are refused (repeated
// keys are refused by the JSON text reader). Invalid with the reader's message.
Result<LibraryInfo> library_info_from_json(const Json& value);
// Reads an author object (string `name` required, string `link` optional); other keys ignored.
Result<Author> author_from_json(const Json& value);

// The lower-case, hyphen-joined form of a field for library folder and file names: ASCII letters
// lower-cased, digits kept, every run of anything else one "-", none at either end; may be empty.
std::string slug(std::string_view text);

// The plugin text with every top-level `library:` block (with its indented and empty lines)
// removed, trailing blank lines dropped, and the block rendered at the end; line feeds only, one
// final line feed. A block that cannot be rendered leaves the text without one.
std::string with_library(std::string_view text, const LibraryInfo& info);

}  // namespace odk::plugin
