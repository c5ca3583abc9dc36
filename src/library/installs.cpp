// The install decision, the checked download and the installed records.
#include "library/installs.h"

#include <system_error>

#include "config/resolved_settings.h"
#include "library/records_file.h"
#include "plugin/plugin_files.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/http.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/plugin_folder.h"

namespace odk::library {
namespace {

// Decides where a catalogue entry's file goes in the plugins folder, downloads and checks it,
// writes it, and records its origin in the records file. install_from compares the hash of the
// file already under the install name with the entry's hash and with the records. Equal hashes
// mean there is nothing to do, and a recorded unchanged install from the same entry path is
// overwritten. Anything else is treated as the user's edit and left alone, and the download goes
// under kept_edit_name instead. These keys are the ones an Installed record reads; other keys are
// skipped.
constexpr std::string_view kKeys[] = {"path", "version", "sha256"};

Result<Installed> read_installed(const yaml::Node& node) {
  yaml::Record r(node, "struct Installed", kKeys, yaml::UnknownKeys::kSkip);
  Installed installed;
  installed.path = r.required("path", yaml::read_text);
  installed.version = r.required("version", yaml::read_u32);
  installed.sha256 = r.required("sha256", yaml::read_text);
  ODK_TRY(r.finish());
  return installed;
}

yaml::Node write_installed(const Installed& installed) {
  yaml::Node node = yaml::Node::mapping();
  node.add("path", yaml::Node::text(installed.path));
  node.add("version", yaml::Node::unsigned_integer(installed.version));
  node.add("sha256", yaml::Node::text(installed.sha256));
  return node;
}

// Splits on every '/', keeping empty segments: "a//b" gives "a", "", "b", and an empty path gives
// one empty segment.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// The catalogue is outside input: its names must stay one plain file name inside the folder.
bool is_safe_plugin_name(std::string_view name) {
  if (!plugin::check_file_name(name).ok()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The file's hash when it can be read, none otherwise. A file over the plugin limit is refused
// rather than taken for none: the install would then write beside or over it.
Result<std::optional<std::string>> file_hash(const std::filesystem::path& file) {
  auto bytes = plugin::read_plugin_file(file);
  if (bytes.ok()) return std::optional<std::string>(hash::sha256_hex(*bytes));
  // Only an Invalid error is passed on; any other read failure, such as a missing file, counts as
  // no file.
  if (bytes.error().kind() == AppError::Kind::kInvalid) return std::move(bytes).error();
  return std::optional<std::string>();
}

bool is_untouched_install(const InstalledRecords& records, const std::string& name,
                          const CatalogueEntry& entry, const std::string& hash) {
  const auto it = records.find(name);
  // The file counts as untouched when the record under its name came from this same entry path and
  // its recorded hash still matches the file. The recorded version is not compared.
  return it != records.end() && it->second.path == entry.path && it->second.sha256 == hash;
}

std::string joined(const std::vector<std::string>& problems, std::string_view separator) {
  std::string out;
  for (const std::string& p : problems) {
    if (!out.empty()) out.append(separator);
    out += p;
  }
  return out;
}

}  // namespace

InstalledRecords load_installed_records(const std::filesystem::path& folder) {
  return load_records_file<Installed>(folder / kInstalledRecordsFile, read_installed);
}

Status save_installed_records(const std::filesystem::path& folder,
                              const InstalledRecords& records) {
  return save_records_file(folder / kInstalledRecordsFile, records, write_installed);
}

std::string install_name(std::string_view catalogue_path) {
  const auto parts = segments(catalogue_path);
  if (parts.size() == 3) {
    // For "lv/rules/fees-rule.yaml" this gives "lv-fees-rule.yaml", and for
    // "lv/bank/bank-parser.yaml" it gives "bank-bank-parser.yaml".
    const std::string_view first = parts[1] == "rules" ? parts[0] : parts[1];
    return std::string(first) + "-" + std::string(parts[2]);
  }
  std::string name(catalogue_path);
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

std::string kept_edit_name(std::string_view install_name, uint32_t version) {
  const std::string v = "-v" + std::to_string(version);
  // For example, "lv-fees-rule.yaml" with version 3 becomes "lv-fees-v3-rule.yaml", and a name
  // with neither ending, such as "x.yaml", becomes "v3-x.yaml".
  for (std::string_view ending : {std::string_view("-parser.yaml"), std::string_view("-rule.yaml")})
    if (install_name.ends_with(ending))
      return std::string(install_name.substr(0, install_name.size() - ending.size())) + v +
             std::string(ending);
  return "v" + std::to_string(version) + "-" + std::string(install_name);
}

void to_json(Json& out, const InstallResult& result) {
  out = Json::object();
  out["fileName"] = result.file_name;
  out["version"] = result.version;
  out["changed"] = result.changed;
  out["keptYours"] = result.kept_yours ? Json(*result.kept_yours) : Json(nullptr);
}

void to_json(Json& out, const Installed& installed) {
  out = Json::object();
  out["path"] = installed.path;
  out["version"] = installed.version;
  out["sha256"] = installed.sha256;
}

Result<InstallResult> install_from(const std::filesystem::path& folder, const CatalogueEntry& entry,
                                   std::string_view download_prefix, Mutex& records_lock) {
  // This snapshot only guides the decision below; the records are read again under the lock before
  // saving.
  const InstalledRecords records = load_installed_records(folder);
  const std::string name = install_name(entry.path);
  if (!is_safe_plugin_name(name)) return AppError::invalid("not a plugin file name");

  std::string target = name;
  std::optional<std::string> kept_yours;
  ODK_ASSIGN_OR_RETURN(const std::optional<std::string> hash, file_hash(folder / name));
  if (hash) {
    // The folder already holds this exact version, so nothing is downloaded, written or recorded.
    if (*hash == entry.sha256) return InstallResult{name, entry.version, false, std::nullopt};
    // A recorded, unchanged install of this entry is replaced in place, and target stays the
    // install name.
    if (!is_untouched_install(records, name, entry, *hash)) {
      const std::string kept = kept_edit_name(name, entry.version);
      ODK_ASSIGN_OR_RETURN(const std::optional<std::string> kept_hash, file_hash(folder / kept));
      // When no file exists under the kept-edit name, the download simply goes there.
      if (kept_hash) {
        if (*kept_hash == entry.sha256)
          return InstallResult{kept, entry.version, false, std::nullopt};
        // An earlier kept-edit install that the user changed as well: never write over it.
        if (!is_untouched_install(records, kept, entry, *kept_hash))
          return AppError::invalid("Both " + name + " and " + kept +
                                   " hold changes of your own. Rename one of them, then install "
                                   "the plugin again.");
      }
      // From here on, the user's edited file keeps its name and the catalogue version is written
      // beside it.
      target = kept;
      kept_yours = name;
    }
  }

  // The same refusal as for the user's own saves: never write through a link to elsewhere.
  ODK_ASSIGN_OR_RETURN(const std::filesystem::path file, workflow::plugin_file(folder, target));
  ODK_ASSIGN_OR_RETURN(std::string bytes,
                       http::get(plugin_file_url(download_prefix, entry.path), kPluginFileLimit));
  // A download whose length or hash differs from the entry's is refused before anything is
  // written.
  if (bytes.size() != entry.size || hash::sha256_hex(bytes) != entry.sha256)
    return AppError::invalid(
        "The downloaded plugin doesn't match the library's catalogue (it may have just changed). "
        "Try again in a few minutes.");
  if (!text::is_valid_utf8(bytes)) return AppError::invalid("The downloaded plugin isn't text.");
  // kept_edit_name keeps the -parser.yaml or -rule.yaml ending, so a kept-edit target ends the
  // same way as the install name.
  const std::optional<plugin::PluginKind> kind = plugin::plugin_kind_of(target);
  if (!kind) return AppError::invalid("not a plugin file name");
  const std::vector<std::string> problems = workflow::validate(*kind, target, bytes);
  if (!problems.empty())
    return AppError::invalid("This plugin doesn't work with this version of the app (" +
                             joined(problems, "; ") + "). Update Ondrake Rurarozida.");

  if (auto ready = workflow::ensure_dir(folder); !ready.ok())
    return AppError::invalid(ready.error().display());
  // The file is written before the records. If saving the records then fails, the error is
  // returned with the file already in place.
  if (auto written = fs::write_atomic(file, bytes); !written.ok())
    return AppError::invalid(written.error().detail());
  {
    // The lock covers only the read, change and write of the records, not the download or the file
    // write.
    MutexLock lock(records_lock);
    // Read again: another install may have recorded its file since this one began.
    InstalledRecords latest = load_installed_records(folder);
    // insert_or_assign replaces any earlier record for this file name.
    latest.insert_or_assign(target, Installed{entry.path, entry.version, entry.sha256});
    if (auto saved = save_installed_records(folder, latest); !saved.ok())
      return AppError::invalid(saved.error().detail());
  }
  return InstallResult{target, entry.version, true, kept_yours};
}

Result<InstallResult> library_install(config::SharedStore& store, Locks& locks,
                                      const std::string& path) {
  const std::filesystem::path folder = config::settings(store).plugins_dir;
  ODK_ASSIGN_OR_RETURN(FetchedCatalogue fetched, fetch_catalogue());
  // The first entry whose path matches exactly is installed, and the catalogue is fetched afresh
  // on every call.
  for (const CatalogueEntry& entry : fetched.catalogue.plugins)
    if (entry.path == path)
      return install_from(folder, entry, fetched.download_prefix, locks.installed_records);
  return AppError::invalid("That plugin is no longer in the library.");
}

Json library_installed(config::SharedStore& store) {
  const std::filesystem::path folder = config::settings(store).plugins_dir;
  Json out = Json::object();
  for (const auto& [name, installed] : load_installed_records(folder)) {
    std::error_code ec;
    // A failed check sets ec instead of throwing, so an unreadable path is treated as missing and
    // its record is left out.
    if (std::filesystem::is_regular_file(folder / name, ec)) out[name] = installed;
  }
  return out;
}

}  // namespace odk::library
