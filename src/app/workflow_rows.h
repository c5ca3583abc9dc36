// The command rows of the statement workflow subsystem (src/workflow), in three files by subject:
// settings (workflow_rows.cpp), statements (statement_rows.cpp) and plugins (plugin_rows.cpp).
// Each of them includes this header, so that every one reads the same argument types alike.
#pragma once

#include "app/command_rows.h"
#include "app/config_args.h"
#include "plugin/plugin_files.h"
#include "workflow/statement_passwords.h"

namespace odk::app {

template <>
struct JsonArg<workflow::PasswordSource> : JsonArgFrom<&workflow::password_source_from_json> {};
template <>
struct JsonArg<plugin::PluginKind> : JsonArgFrom<&plugin::plugin_kind_from_json> {};

// Statements: the overview, removal, data updates, statement-file passwords and the database's
// backups.
void add_statement_commands(CommandTable& table);
// Plugins: their files, previews and runs, and the rules.
void add_plugin_commands(CommandTable& table);

}  // namespace odk::app
