// The full command table, assembled from one rows function per subsystem.
//
// Each function appends the rows of the commands whose workers live in that subsystem, in its own
// file (app/<subsystem>_rows.cpp), so that adding a command is one line in one file and helpers
// working on different subsystems never edit the same lines. Register a command only once its
// real worker exists.
#pragma once

#include "app/command_table.h"

namespace odk::app {

// Every command of the program.
CommandTable build_command_table();

void add_shell_commands(CommandTable& table);     // app: format guides, file reading and writing
void add_config_commands(CommandTable& table);    // accounts, senders, providers
void add_mail_commands(CommandTable& table);      // connection test, Microsoft sign-in, fetch run
void add_workflow_commands(CommandTable& table);  // plugins, settings, statements, runs, updates
void add_ledger_commands(CommandTable& table);    // the Ondrake data folder and its export
void add_manual_commands(CommandTable& table);    // manual items
void add_backup_commands(CommandTable& table);    // backups, folder figures, yearly archive
void add_library_commands(CommandTable& table);   // catalogue, sharing, prompts

}  // namespace odk::app
