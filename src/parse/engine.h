// The parsing engine: one compiled parser plugin applied to one statement's extracted content.
#pragma once

#include "parse/content.h"
#include "parse/output.h"
#include "parse/plugin_compile.h"

namespace odk::parse {

// Reads the statement's fields, its transactions (PDF records or table rows, dated, signed by
// the plugin's resolved sign, skip patterns applied) and then its balance rows. Never fails:
// whatever cannot be read becomes an unmatched entry or a warning. Content of a kind the plugin
// has no rules for gives only the fields and the warning "this plugin has no pdf rules" or "this
// plugin has no table rules". Both arguments are only read; one compiled plugin may serve any
// number of runs, from any thread.
Output run(const Compiled& plugin, const Content& content);

}  // namespace odk::parse
