// The parser-plugin record and its reader: a plugin's YAML text read as plain data, nothing
// compiled yet. Reading checks only the shape of the text; compilation judges what the values mean.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/file_type.h"
#include "plugin/library_info.h"
#include "util/error.h"

namespace odk::parse {

// How money in is told from money out. kAuto is resolved by compilation.
enum class Sign { kAuto, kDebitCredit, kSigned, kCrDr, kBalance };

inline constexpr std::string_view kSignWords[] = {"auto", "debitCredit", "signed", "crDr",
                                                  "balance"};
std::string_view sign_word(Sign sign);

// `pdf`: how PDF text lines are grouped into records and read.
struct PdfRules {
  std::string start;
  std::vector<std::string> end;
  std::vector<std::string> ignore;
  std::string pattern;
  bool operator==(const PdfRules&) const = default;
};

// `table.columns`: header cell names of the values.
struct Columns {
  std::string date;
  std::string description;
  std::optional<std::string> amount;
  std::optional<std::string> debit;
  std::optional<std::string> credit;
  std::optional<std::string> balance;
  std::optional<std::string> type;
  bool operator==(const Columns&) const = default;
};

// `table`: how the rows of CSV files and spreadsheets are read.
struct TableRules {
  std::optional<std::string> sheet;
  std::vector<std::string> header_contains;
  Columns columns;
  bool operator==(const TableRules&) const = default;
};

// `balances`: account balances listed in the statement.
struct BalanceRules {
  std::string pattern;
  std::optional<std::string> start;
  std::vector<std::string> end;
  std::vector<std::string> ignore;
  std::optional<std::string> date_field;
  bool operator==(const BalanceRules&) const = default;
};

// "cr" then "credit": the credit markers when the key is absent.
std::vector<std::string> default_credit_markers();

struct ParserPlugin {
  std::string name;
  std::string description;
  uint32_t version = 1;
  std::vector<FileType> file_types;  // as written, repeats kept
  std::vector<std::string> date_formats;
  std::map<std::string, std::string> fields;  // name -> pattern, in byte order of the names
  std::optional<std::string> opening_balance;
  std::optional<PdfRules> pdf;
  std::optional<TableRules> table;
  Sign sign = Sign::kAuto;
  std::vector<std::string> credit_markers = default_credit_markers();
  std::vector<std::string> skip;
  std::optional<BalanceRules> balances;
  std::optional<plugin::LibraryInfo> library;
  bool operator==(const ParserPlugin&) const = default;
};

// Keys of the record and its blocks in their canonical order, as the unknown-key message lists
// them.
inline constexpr std::string_view kPluginKeys[] = {
    "name", "description", "version", "fileTypes",     "dateFormats", "fields",   "openingBalance",
    "pdf",  "table",       "sign",    "creditMarkers", "skip",        "balances", "library"};
inline constexpr std::string_view kPdfKeys[] = {"start", "end", "ignore", "pattern"};
inline constexpr std::string_view kTableKeys[] = {"sheet", "headerContains", "columns"};
inline constexpr std::string_view kColumnsKeys[] = {"date",   "description", "amount", "debit",
                                                    "credit", "balance",     "type"};
inline constexpr std::string_view kBalancesKeys[] = {"pattern", "start", "end", "ignore",
                                                     "dateField"};

// Reads one parser-plugin text (a leading byte-order mark skipped) with the program's YAML reader
// settings: one document, repeated keys refused, merge keys honoured, the common limits. Closed
// key sets at every level; required keys name, fileTypes, pdf.start, pdf.pattern, table.columns,
// columns.date, columns.description and balances.pattern; absent keys take their defaults; a null
// block or optional text is absent, a null list empty. The first problem ends the reading: the
// error is YamlRead, its detail() the reader's message with line and column, e.g.
// "unknown field `patern`, expected one of start, end, ignore, pattern at line 4 column 3".
// No file access.
Result<ParserPlugin> parse_plugin(std::string_view text);

}  // namespace odk::parse
