// Comparing the user's plugins and watched senders with the online catalogue: the update check of
// every installed plugin and the catalogue parsers that fit one watched sender. Both only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_store.h"
#include "library/catalogue.h"
#include "library/installs.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::library {

// One installed record whose plugin file could be read.
struct UpdateStatus {
  std::string file_name;
  std::string path;                         // the catalogue path recorded at the install
  std::string name;                         // the entry's name; the file name without an entry
  std::string kind;                         // the entry's kind; "" without an entry
  uint32_t installed_version = 0;           // recorded at the install
  std::optional<uint32_t> library_version;  // the entry's version now; none without an entry
  bool edited = false;                      // the file's hash differs from the recorded one

  bool operator==(const UpdateStatus&) const = default;
};
void to_json(Json& out, const UpdateStatus& status);

// One catalogue entry offered for a watched sender, with the local file that already holds it at
// its version or a later one.
struct Suggestion {
  CatalogueEntry entry;
  std::optional<std::string> installed_as;

  bool operator==(const Suggestion&) const = default;
};
// The entry's fifteen keys followed by `installedAs`.
void to_json(Json& out, const Suggestion& suggestion);

// The bytes of a plugin file by its name, none when it cannot be read.
using ReadPluginFile = std::function<std::optional<std::string>(const std::string& file_name)>;

// One status per record (in file-name order) whose file can be read; the entry is the first one
// in catalogue order with exactly the record's path.
std::vector<UpdateStatus> statuses(const InstalledRecords& records, const Catalogue& catalogue,
                                   const ReadPluginFile& read);

// The parser entries that fit the sender: those listing its sender domain (letter case aside)
// first, then those whose institution slug and the given institution's slug contain one another;
// each group in catalogue order, no entry twice.
std::vector<CatalogueEntry> matches(const Catalogue& catalogue, std::string_view address,
                                    std::string_view institution);

// Command `library_check` (asynchronous): the statuses of the resolved plugins folder against a
// freshly fetched catalogue. Fails only when the catalogue cannot be fetched.
Result<std::vector<UpdateStatus>> library_check(config::SharedStore& store);

// Command `library_suggest` (asynchronous): the matches with `installedAs` the first record (by
// file name) of the same path, at least the entry's version, whose file exists as a regular file.
Result<std::vector<Suggestion>> library_suggest(config::SharedStore& store,
                                                const std::string& address,
                                                const std::string& institution);

}  // namespace odk::library
