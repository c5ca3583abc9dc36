// The online plugin catalogue: its JSON index with the offered plugins, the sources it is fetched
// from in order (or the one source ODK_LIBRARY_URL names), and the address of one plugin file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/library_info.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::library {

// One offered plugin, fields in the index's key order.
struct CatalogueEntry {
  std::string path;  // required: "/"-separated path in the library; identifies the entry
  std::string kind;  // required: "parser" or "rule" (any other text is carried along)
  std::string name;  // required
  std::string description;
  uint32_t version = 0;  // required
  std::string country;
  std::string institution;
  std::string statement_type;
  std::vector<std::string> file_types;
  std::vector<std::string> email_domains;
  std::optional<plugin::Author> author;  // null or absent: none; `link` "" when absent
  std::string maintainer;
  std::string updated;
  std::string sha256;  // required: the file hash of the plugin file
  uint64_t size = 0;   // required: the plugin file's exact length in bytes

  bool operator==(const CatalogueEntry&) const = default;
};

// The entry's fifteen keys in index order; `author` null when absent, else {name, link}.
void to_json(Json& out, const CatalogueEntry& entry);

struct Catalogue {
  uint32_t format = 0;
  std::vector<CatalogueEntry> plugins;  // in the index's order
};

// Reads an index. Keys outside the records are ignored; a missing required key, a value of the
// wrong type or range makes the whole index unreadable (Invalid; inside the plugin list the
// message begins "plugins[i]: "). Repeated keys are refused by the text reader, see
// parse_catalogue.
Result<Catalogue> read_catalogue(const Json& index);
// Parses and reads an index text; the error is the reader's text alone.
Result<Catalogue> parse_catalogue(std::string_view text);

struct CatalogueSource {
  std::string index_url;
  std::string download_prefix;  // plugin paths are appended to it directly
};

// The sources in the order they are tried. When ODK_LIBRARY_URL is set and valid UTF-8 (even when
// empty), its value followed by "index.json" and by "files/" is the only source; otherwise the
// maker's site, then the public mirror of the plugin repository. Read afresh at every call.
std::vector<CatalogueSource> catalogue_sources();

// The limits of a download: the index and one plugin file.
inline constexpr size_t kIndexLimit = 4u << 20;
inline constexpr size_t kPluginFileLimit = 256u << 10;

struct FetchedCatalogue {
  Catalogue catalogue;
  std::string download_prefix;  // of the source that served it
};

// Fetches the index from each source in turn until one serves a readable catalogue of format 1.
// When all fail, Invalid "The plugin library couldn't be reached: {}" with the last source's
// failure: the HTTP client's text, "{index url}: {reader error}", or "the plugin library uses a
// newer format ({}); update Ondrake Rurarozida". Blocks; call it on worker threads only. Keeps no
// state and caches nothing.
Result<FetchedCatalogue> fetch_catalogue();
// The same over the given sources, in order.
Result<FetchedCatalogue> fetch_catalogue_from(const std::vector<CatalogueSource>& sources);

// RFC 3986 percent-encoding of one path segment: unreserved bytes stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string urlencode(std::string_view segment);

// The download prefix followed by the entry path with each "/"-separated segment encoded.
std::string plugin_file_url(std::string_view download_prefix, std::string_view path);

}  // namespace odk::library
