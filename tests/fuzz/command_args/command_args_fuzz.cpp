// The command-argument readers on any request body: the body is read as the interface's arguments
// and each argument under "value" goes through the readers of the records commands take. A record
// that reads is kept whole: an account or the settings written to the configuration's YAML and
// read back, or to JSON and read back, are the same record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_args.h"
#include "app/config_args.h"
#include "config/account.h"
#include "config/account_commands.h"
#include "config/config_file.h"
#include "fuzz_support.h"
#include "ledger/derived_rows.h"
#include "ledger/ledger_edits.h"
#include "library/prompt_commands.h"
#include "mail/fetch_run.h"
#include "plugin/library_info.h"
#include "plugin/plugin_files.h"
#include "util/yaml.h"
#include "workflow/statement_passwords.h"

namespace {

using odk::app::Args;
using odk::app::read_arg;

template <typename T>
odk::Result<T> read_value(const Args& args) {
  return read_arg<T>("fuzz", "value", args);
}

// What the configuration file would hold, read back.
template <typename T, typename ToYaml, typename FromYaml>
void check_yaml_round_trip(const T& record, ToYaml to_yaml, FromYaml from_yaml, const char* what) {
  auto text = odk::yaml::write(to_yaml(record));
  if (!text.ok()) return;  // texts that are not UTF-8 are refused on writing
  auto tree = odk::yaml::parse(*text);
  if (!tree.ok()) odk::fuzz::fail(what, *text + "\n" + tree.error().detail());
  auto again = from_yaml(*tree);
  if (!again.ok()) odk::fuzz::fail(what, *text + "\n" + again.error().detail());
  odk::fuzz::check(*again == record, what, *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Args args = Args::from_body(odk::fuzz::as_text(data, size));

  (void)read_value<std::string>(args);
  (void)read_value<std::optional<std::string>>(args);
  (void)read_value<bool>(args);
  (void)read_value<std::int64_t>(args);
  (void)read_value<std::uint32_t>(args);
  (void)read_value<std::vector<std::string>>(args);
  (void)read_value<odk::Json>(args);

  if (auto account = read_value<odk::config::EmailAccount>(args); account.ok()) {
    check_yaml_round_trip(*account, odk::config::account_to_yaml, odk::config::account_from_yaml,
                          "an account reads back from YAML");
    auto again = odk::config::account_from_json(odk::config::account_to_json(*account));
    odk::fuzz::check(again.ok() && *again == *account, "an account reads back from JSON");
  }
  if (auto sender = read_value<odk::config::WatchedSender>(args); sender.ok()) {
    check_yaml_round_trip(*sender, odk::config::sender_to_yaml, odk::config::sender_from_yaml,
                          "a sender reads back from YAML");
  }
  if (auto settings = read_value<odk::config::Settings>(args); settings.ok()) {
    check_yaml_round_trip(*settings, odk::config::settings_to_yaml, odk::config::settings_from_yaml,
                          "the settings read back from YAML");
    auto again = odk::config::settings_from_json(odk::config::settings_to_json(*settings));
    odk::fuzz::check(again.ok() && *again == *settings, "the settings read back from JSON");
  }
  (void)read_value<odk::config::SaveAccountRequest>(args);

  if (const odk::Json* value = args.find("value")) {
    (void)odk::mail::fetch::fetch_request_from_json(*value);
    (void)odk::workflow::password_source_from_json(*value);
    (void)odk::plugin::plugin_kind_from_json(*value);
    (void)odk::library::prompt_request_from_json(*value);
    (void)odk::library::rule_prompt_request_from_json(*value);
    (void)odk::plugin::library_info_from_json(*value);
    (void)odk::ledger::table_from_json(*value);
    (void)odk::ledger::odk_write_from_json(*value);
  }
  return 0;
}
