// Reading the catalogue index and fetching it with its fallback sources.
#include "library/catalogue.h"

#include <cstdlib>

#include "util/http.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::library {
namespace {

// Where the maker publishes the library, and the mirror of the plugin repository's main branch.
constexpr std::string_view kMakerSite = "https://ondrake.tarvo.app";
// Reads the index JSON into Catalogue records field by field, and fetches it by trying each source
// from catalogue_sources in order until one parses with format 1. The chosen source's download
// prefix is returned with the catalogue, so plugin_file_url can build file addresses from entry
// paths, encoding each segment with urlencode. to_json writes an entry back in the index's key
// layout. The mirror root is both where the index lives and the download prefix, so plugin files
// are fetched from the repository root by their paths.
constexpr std::string_view kMirrorRoot =
    "https://raw.githubusercontent.com/tarvo/ondrake-plugins/main/";

Result<std::vector<std::string>> read_texts(const Json& value) {
  return json::read_list(value, json::read_text);
}

Result<CatalogueEntry> read_entry(const Json& value) {
  json::Record r(value, "struct CatalogueEntry");
  CatalogueEntry e;
  e.path = r.required("path", json::read_text);
  e.kind = r.required("kind", json::read_text);
  e.name = r.required("name", json::read_text);
  e.description = r.value_or("description", std::string(), json::read_text);
  e.version = r.required("version", json::read_u32);
  e.country = r.value_or("country", std::string(), json::read_text);
  e.institution = r.value_or("institution", std::string(), json::read_text);
  e.statement_type = r.value_or("statementType", std::string(), json::read_text);
  e.file_types = r.value_or("fileTypes", std::vector<std::string>(), read_texts);
  e.email_domains = r.value_or("emailDomains", std::vector<std::string>(), read_texts);
  e.author = r.optional("author", plugin::author_from_json);
  e.maintainer = r.value_or("maintainer", std::string(), json::read_text);
  e.updated = r.value_or("updated", std::string(), json::read_text);
  e.sha256 = r.required("sha256", json::read_text);
  e.size = r.required("size", json::read_u64);
  ODK_TRY(r.finish());
  return e;
}

// The entries with the position of the first faulty one in its message.
Result<std::vector<CatalogueEntry>> read_entries(const Json& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<CatalogueEntry> entries;
  entries.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    auto entry = read_entry(value[i]);
    // The first faulty entry ends the read, and its zero-based position leads the message: the
    // third entry failing gives "plugins[2]: ...".
    if (!entry.ok())
      return AppError::invalid("plugins[" + std::to_string(i) + "]: " + entry.error().display());
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

// The RFC 3986 unreserved set is ASCII letters, digits and - . _ ~. Everything else, '/' included,
// is percent-encoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

Result<Catalogue> read_catalogue(const Json& index) {
  json::Record r(index, "struct Catalogue");
  Catalogue catalogue;
  catalogue.format = r.required("format", json::read_u32);
  catalogue.plugins = r.required("plugins", read_entries);
  ODK_TRY(r.finish());
  return catalogue;
}

Result<Catalogue> parse_catalogue(std::string_view text) {
  ODK_ASSIGN_OR_RETURN(Json index, json::parse_unique_keys(text));
  return read_catalogue(index);
}

std::vector<CatalogueSource> catalogue_sources() {
  if (const char* value = std::getenv("ODK_LIBRARY_URL");
      value != nullptr && text::is_valid_utf8(value)) {
    // The value is joined without a separator, so it must end in "/". For example, "base/" gives
    // "base/index.json" and the prefix "base/files/".
    return {{std::string(value) + "index.json", std::string(value) + "files/"}};
  }
  return {
      {std::string(kMakerSite) + "/plugins/index.json",
       std::string(kMakerSite) + "/plugins/files/"},
      {std::string(kMirrorRoot) + "index.json", std::string(kMirrorRoot)},
  };
}

Result<FetchedCatalogue> fetch_catalogue() { return fetch_catalogue_from(catalogue_sources()); }

Result<FetchedCatalogue> fetch_catalogue_from(const std::vector<CatalogueSource>& sources) {
  std::string last_error;
  for (const CatalogueSource& source : sources) {
    // Each failure overwrites last_error, so only the last source's reason reaches the final
    // message.
    auto body = http::get(source.index_url, kIndexLimit);
    if (!body.ok()) {
      last_error = body.error().display();
      continue;
    }
    auto catalogue = parse_catalogue(*body);
    if (!catalogue.ok()) {
      last_error = source.index_url + ": " + catalogue.error().display();
      continue;
    }
    // Any format other than 1 makes this source unusable, and the next one is tried.
    if (catalogue->format != 1) {
      last_error = "the plugin library uses a newer format (" + std::to_string(catalogue->format) +
                   "); update Ondrake Rurarozida";
      continue;
    }
    return FetchedCatalogue{std::move(catalogue).value(), source.download_prefix};
  }
  // An empty source list also ends here, with nothing after the colon.
  return AppError::invalid("The plugin library couldn't be reached: " + last_error);
}

std::string urlencode(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, then the low one: a space (0x20) becomes "%20" and 0xC3
      // becomes "%C3". Multi-byte UTF-8 is therefore encoded byte by byte.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string plugin_file_url(std::string_view download_prefix, std::string_view path) {
  std::string url(download_prefix);
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // When no slash remains, the count passed is npos, which takes the rest of the path. Empty
    // segments stay empty, so "a b//c" becomes the prefix plus "a%20b//c".
    url += urlencode(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

void to_json(Json& out, const CatalogueEntry& e) {
  out = Json::object();
  out["path"] = e.path;
  out["kind"] = e.kind;
  out["name"] = e.name;
  out["description"] = e.description;
  out["version"] = e.version;
  out["country"] = e.country;
  out["institution"] = e.institution;
  out["statementType"] = e.statement_type;
  out["fileTypes"] = e.file_types;
  out["emailDomains"] = e.email_domains;
  // An author with no link still writes "link": "".
  out["author"] =
      e.author ? Json{{"name", e.author->name}, {"link", e.author->link}} : Json(nullptr);
  out["maintainer"] = e.maintainer;
  out["updated"] = e.updated;
  out["sha256"] = e.sha256;
  out["size"] = e.size;
}

}  // namespace odk::library
