// The update check and the suggestions for a watched sender.
#include "library/update_check.h"

#include <system_error>

#include "config/resolved_settings.h"
#include "library/share_draft.h"
#include "plugin/library_info.h"
#include "plugin/plugin_files.h"
#include "util/hash.h"
#include "util/json.h"

namespace odk::library {
namespace {

// Walks the whole catalogue and returns the first entry in catalogue order whose path is
// byte-for-byte equal, or nullptr when none is. The pointer points into `catalogue`, so it is only
// good while that catalogue lives.
const CatalogueEntry* entry_with_path(const Catalogue& catalogue, std::string_view path) {
  for (const CatalogueEntry& entry : catalogue.plugins)
    if (entry.path == path) return &entry;
  return nullptr;
}

// Only the 26 ASCII capitals are folded. Every other byte, including the bytes of UTF-8 sequences,
// compares unchanged, so the process locale never matters.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strings of different lengths never match. For example, "Bank.COM" and "bank.com" match, while
// "bank.com" and "bank.com." do not.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

void to_json(Json& out, const UpdateStatus& status) {
  out = Json::object();
  out["fileName"] = status.file_name;
  out["path"] = status.path;
  out["name"] = status.name;
  out["kind"] = status.kind;
  out["installedVersion"] = status.installed_version;
  // An entry-less status writes null here, so the caller can tell "no catalogue entry" from any
  // real version.
  out["libraryVersion"] = status.library_version ? Json(*status.library_version) : Json(nullptr);
  out["edited"] = status.edited;
}

void to_json(Json& out, const Suggestion& suggestion) {
  out = Json(suggestion.entry);
  out["installedAs"] = suggestion.installed_as ? Json(*suggestion.installed_as) : Json(nullptr);
}

std::vector<UpdateStatus> statuses(const InstalledRecords& records, const Catalogue& catalogue,
                                   const ReadPluginFile& read) {
  std::vector<UpdateStatus> out;
  for (const auto& [file_name, installed] : records) {
    // A hand-edited records file must not lead the check outside the plugins folder.
    if (!plugin::check_file_name(file_name).ok()) continue;
    const std::optional<std::string> bytes = read(file_name);
    if (!bytes) continue;
    UpdateStatus status;
    status.file_name = file_name;
    status.path = installed.path;
    status.installed_version = installed.version;
    // Any byte that differs from what was recorded at the install marks the file as edited, even a
    // change only in white space.
    status.edited = hash::sha256_hex(*bytes) != installed.sha256;
    if (const CatalogueEntry* entry = entry_with_path(catalogue, installed.path)) {
      status.name = entry->name;
      status.kind = entry->kind;
      status.library_version = entry->version;
    } else {
      status.name = file_name;
    }
    out.push_back(std::move(status));
  }
  return out;
}

std::vector<CatalogueEntry> matches(const Catalogue& catalogue, std::string_view address,
                                    std::string_view institution) {
  // Without a sender domain no entry can match by domain, and only the institution test below can
  // offer entries.
  const std::optional<std::string> domain = sender_domain(address);
  const std::string wanted = plugin::slug(institution);
  std::vector<CatalogueEntry> by_domain;
  std::vector<CatalogueEntry> by_name;
  for (const CatalogueEntry& entry : catalogue.plugins) {
    if (entry.kind != "parser") continue;
    bool domain_match = false;
    if (domain)
      for (const std::string& listed : entry.email_domains)
        domain_match = domain_match || equal_ignoring_ascii_case(listed, *domain);
    if (domain_match) {
      by_domain.push_back(entry);
      // A domain match skips the name test, so an entry never lands in both groups.
      continue;
    }
    const std::string offered = plugin::slug(entry.institution);
    // Containment works either way. With "acme" wanted, "acme-bank" matches, and so does "acm".
    // The empty-slug checks are needed because an empty string is found inside every string and
    // would match everything.
    if (!offered.empty() && !wanted.empty() &&
        (offered.find(wanted) != std::string::npos || wanted.find(offered) != std::string::npos))
      by_name.push_back(entry);
  }
  // Domain matches come first, and each group keeps catalogue order.
  by_domain.insert(by_domain.end(), by_name.begin(), by_name.end());
  return by_domain;
}

Result<std::vector<UpdateStatus>> library_check(config::SharedStore& store) {
  const std::filesystem::path folder = config::settings(store).plugins_dir;
  ODK_ASSIGN_OR_RETURN(FetchedCatalogue fetched, fetch_catalogue());
  // The reading callback captures `folder` by reference. That is fine because statuses() calls it
  // only during this call.
  return statuses(load_installed_records(folder), fetched.catalogue,
                  [&](const std::string& name) -> std::optional<std::string> {
                    // A file over the plugin limit is left out like one that cannot be read.
                    auto bytes = plugin::read_plugin_file(folder / name);
                    if (!bytes.ok()) return std::nullopt;
                    return std::move(bytes).value();
                  });
}

Result<std::vector<Suggestion>> library_suggest(config::SharedStore& store,
                                                const std::string& address,
                                                const std::string& institution) {
  const std::filesystem::path folder = config::settings(store).plugins_dir;
  ODK_ASSIGN_OR_RETURN(FetchedCatalogue fetched, fetch_catalogue());
  const InstalledRecords records = load_installed_records(folder);
  std::vector<Suggestion> out;
  // matches() returns copies, so each entry can be moved into its suggestion.
  for (CatalogueEntry& entry : matches(fetched.catalogue, address, institution)) {
    Suggestion suggestion{std::move(entry), std::nullopt};
    for (const auto& [file_name, installed] : records) {
      std::error_code ec;
      // The file name is checked before it is joined to the folder, so is_regular_file never looks
      // outside the plugins folder. An error from it is held in `ec` and counts as "not a file". A
      // local version later than the catalogue's also counts as installed.
      if (plugin::check_file_name(file_name).ok() && installed.path == suggestion.entry.path &&
          installed.version >= suggestion.entry.version &&
          std::filesystem::is_regular_file(folder / file_name, ec)) {
        suggestion.installed_as = file_name;
        break;
      }
    }
    out.push_back(std::move(suggestion));
  }
  return out;
}

}  // namespace odk::library
