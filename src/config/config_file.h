// The content of config.yaml: ConfigFile (the accounts and the Settings), with its YAML text form
// and the JSON form of Settings used by the settings commands.
//
// Reading config.yaml: the document must be a mapping (a null document is the default ConfigFile);
// keys other than `accounts` and `settings` (and, inside `settings`, other than the five settings
// keys) are skipped and dropped by the next write; missing keys take their defaults; a value of the
// wrong type fails the whole read. Writing puts every key, in the order of the records below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/yaml.h"

namespace odk::config {

struct Settings {
  std::string
      plugins_dir;  // `pluginsDir`; blank stands for `Plugins` beside the configuration file
  std::string
      database_path;  // `databasePath`; blank stands for Statements/transactions.sqlite there
  bool auto_fetch_on_startup = false;   // `autoFetchOnStartup`
  std::string odk_folder;               // `odkFolder`; blank means none is set
  bool auto_export_after_sync = false;  // `autoExportAfterSync`

  bool operator==(const Settings&) const = default;
};

struct ConfigFile {
  std::vector<EmailAccount> accounts;  // `accounts`, in stored order
  Settings settings;                   // `settings`

  bool operator==(const ConfigFile&) const = default;
};

Result<Settings> settings_from_yaml(const yaml::Node& node);
yaml::Node settings_to_yaml(const Settings& settings);
Result<ConfigFile> config_from_yaml(const yaml::Node& node);
yaml::Node config_to_yaml(const ConfigFile& file);

// The whole text of config.yaml. Reading fails with YamlRead ("could not read YAML: …" with line
// and column); writing fails with YamlWrite only for texts that are not valid UTF-8.
Result<ConfigFile> parse_config(std::string_view text);
Result<std::string> render_config(const ConfigFile& file);

// JSON form of Settings: an object with the five keys; strings and booleans only (null fails);
// other keys ignored; missing keys take their defaults. Failures are Invalid errors.
Result<Settings> settings_from_json(const Json& value);
Json settings_to_json(const Settings& settings);
void to_json(Json& out, const Settings& settings);

}  // namespace odk::config
