// Compilation of a parser plugin: every pattern compiled, the structure checked against the
// listed file types, the named groups checked, and an `auto` sign resolved. Every problem is
// collected; the engine only ever runs a plugin that compiled without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parse/parser_plugin.h"
#include "pattern/regex.h"

namespace odk::parse {

// Patterns that group text lines into records.
struct LineGroups {
  regex::Regex start;
  std::vector<regex::Regex> end;
  std::vector<regex::Regex> ignore;
};

struct CompiledPdf {
  LineGroups lines;
  regex::Regex pattern;
};

struct CompiledBalances {
  std::optional<LineGroups> lines;  // only with balances.start
  regex::Regex pattern;
};

// A plugin free of problems. Immutable once built; may be shared for reading between threads
// and reused for any number of statements.
struct Compiled {
  ParserPlugin plugin;                                       // as read, `sign` as written
  std::vector<std::pair<std::string, regex::Regex>> fields;  // in field-name order
  std::vector<regex::Regex> skip;
  std::optional<CompiledPdf> pdf;
  std::optional<CompiledBalances> balances;
  std::optional<regex::Regex> opening_balance;
  Sign sign = Sign::kSigned;  // resolved: never kAuto
};

// Messages in the order found, each beginning with the place it concerns ("pdf.end[0]: …").
using Problems = std::vector<std::string>;

// The compiled plugin, or every problem (never both, never an empty list).
using Compilation = std::variant<Compiled, Problems>;

// Compiles a plugin record: every problem found, each prefixed with its place, in a fixed order.
Compilation compile_plugin(ParserPlugin plugin);

// Reads the text with parse_plugin and compiles it; a reading error is the one problem, given as
// the reader's message (with its line and column).
Compilation compile_plugin_yaml(std::string_view text);

// Drops the compiled forms of parser-plugin patterns that no compiled plugin holds any more (for
// measuring a first compile). The forms are kept by pattern text while the program runs, so that
// compiling the plugins again after one file changed compiles only that file's new patterns.
void forget_kept_patterns();

}  // namespace odk::parse
