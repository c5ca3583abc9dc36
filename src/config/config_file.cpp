// config.yaml records. Settings keys with a YAML null take their default, so a hand-edited
// `odkFolder:` with nothing after it reads as blank rather than stopping start-up.
#include "config/config_file.h"

#include "util/json_record.h"

namespace odk::config {

namespace {

// Keys the record knows. Any other key under `settings` is skipped rather than rejected.
constexpr std::string_view kSettingsKeys[] = {"pluginsDir", "databasePath", "autoFetchOnStartup",
                                              "odkFolder", "autoExportAfterSync"};
constexpr std::string_view kConfigKeys[] = {"accounts", "settings"};

}  // namespace

Result<Settings> settings_from_yaml(const yaml::Node& node) {
  yaml::Record r(node, "struct Settings", kSettingsKeys, yaml::UnknownKeys::kSkip);
  Settings s;
  // Each optional() gives none for a missing or null key, and value_or turns that into the
  // default. A wrong type is reported by finish().
  s.plugins_dir = r.optional("pluginsDir", yaml::read_text).value_or("");
  s.database_path = r.optional("databasePath", yaml::read_text).value_or("");
  s.auto_fetch_on_startup = r.optional("autoFetchOnStartup", yaml::read_bool).value_or(false);
  s.odk_folder = r.optional("odkFolder", yaml::read_text).value_or("");
  s.auto_export_after_sync = r.optional("autoExportAfterSync", yaml::read_bool).value_or(false);
  ODK_TRY(r.finish());
  return s;
}

// All five keys are written even when blank or false, so reading the result back gives an equal
// Settings.
yaml::Node settings_to_yaml(const Settings& s) {
  yaml::Node n = yaml::Node::mapping();
  n.add("pluginsDir", yaml::Node::text(s.plugins_dir));
  n.add("databasePath", yaml::Node::text(s.database_path));
  n.add("autoFetchOnStartup", yaml::Node::boolean(s.auto_fetch_on_startup));
  n.add("odkFolder", yaml::Node::text(s.odk_folder));
  n.add("autoExportAfterSync", yaml::Node::boolean(s.auto_export_after_sync));
  return n;
}

Result<ConfigFile> config_from_yaml(const yaml::Node& node) {
  // A null document, such as an empty file, is the default ConfigFile. Any other document goes
  // through the record.
  if (node.is_null()) return ConfigFile();
  yaml::Record r(node, "struct ConfigFile", kConfigKeys, yaml::UnknownKeys::kSkip);
  ConfigFile f;
  // Each element is read by account_from_yaml; an error in any account makes the whole read an
  // error.
  f.accounts = r.optional("accounts", [](const yaml::Node& n) {
                  return yaml::read_list(n, account_from_yaml);
                }).value_or(std::vector<EmailAccount>{});
  f.settings = r.optional("settings", settings_from_yaml).value_or(Settings{});
  ODK_TRY(r.finish());
  return f;
}

yaml::Node config_to_yaml(const ConfigFile& f) {
  yaml::Node accounts = yaml::Node::sequence();
  for (const EmailAccount& a : f.accounts) accounts.push(account_to_yaml(a));
  yaml::Node n = yaml::Node::mapping();
  // `accounts` is written even when the list is empty, as an empty sequence.
  n.add("accounts", accounts);
  n.add("settings", settings_to_yaml(f.settings));
  return n;
}

Result<ConfigFile> parse_config(std::string_view text) {
  // Only here is the parse called with `allow_empty`; location.yaml and the provider list are
  // parsed without it.
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text, {.allow_empty = true}));
  return config_from_yaml(root);
}

Result<std::string> render_config(const ConfigFile& file) {
  return yaml::write(config_to_yaml(file));
}

// Missing keys take the given default. Values of another type are reported by finish() as the
// error.
Result<Settings> settings_from_json(const Json& value) {
  json::Record r(value, "struct Settings");
  Settings s;
  s.plugins_dir = r.value_or("pluginsDir", std::string(), json::read_text);
  s.database_path = r.value_or("databasePath", std::string(), json::read_text);
  s.auto_fetch_on_startup = r.value_or("autoFetchOnStartup", false, json::read_bool);
  s.odk_folder = r.value_or("odkFolder", std::string(), json::read_text);
  s.auto_export_after_sync = r.value_or("autoExportAfterSync", false, json::read_bool);
  ODK_TRY(r.finish());
  return s;
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
  j["pluginsDir"] = s.plugins_dir;
  j["databasePath"] = s.database_path;
  j["autoFetchOnStartup"] = s.auto_fetch_on_startup;
  j["odkFolder"] = s.odk_folder;
  j["autoExportAfterSync"] = s.auto_export_after_sync;
  return j;
}

// Lets a Settings be assigned into a Json, giving the same object that settings_to_json builds.
void to_json(Json& out, const Settings& settings) { out = settings_to_json(settings); }

}  // namespace odk::config
