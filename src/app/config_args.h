// How command arguments of the configuration records are read: through the records' own JSON
// readers. Included by every rows file whose commands take one of these records.
#pragma once

#include "app/command_args.h"
#include "config/account.h"
#include "config/account_commands.h"
#include "config/config_file.h"

namespace odk::app {

template <>
struct JsonArg<config::EmailAccount> : JsonArgFrom<&config::account_from_json> {};
template <>
struct JsonArg<config::WatchedSender> : JsonArgFrom<&config::sender_from_json> {};
template <>
struct JsonArg<config::Settings> : JsonArgFrom<&config::settings_from_json> {};
template <>
struct JsonArg<config::SaveAccountRequest> : JsonArgFrom<&config::save_account_request_from_json> {
};

}  // namespace odk::app
