// Stored statements and their rows: saving what the parsing engine read, reading rows and
// statements back, repointing a moved file, and removing statements with everything derived.
// Every operation works on the caller's open connection and returns the database error unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/output.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::store {

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string file_hash(std::string_view bytes);

// Replaces any statement stored under `hash` by this one, in one transaction; the rows are stored
// unclassified with their transaction ids. Returns the number of rows stored. On failure the store
// is as it was before the call.
Result<uint64_t> save(Connection& conn, std::string_view hash, const std::filesystem::path& path,
                      std::string_view plugin, const parse::Output& output);

// One stored row with what its statement says about it.
struct StoredTx {
  int64_t id = 0;
  std::string uuid;
  std::string date;
  std::string description;
  double amount = 0;
  std::string file_name;
  std::string plugin;
  std::optional<std::string> kind;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<std::string> rule;
  parse::RowType row_type = parse::RowType::kTransaction;
  std::optional<double> balance;
};

// A stored row as the store's query yields it, without copies: its texts stay valid only until
// the next row is read.
struct StoredTxView {
  int64_t id = 0;
  std::string_view uuid;
  std::string_view date;
  std::string_view description;
  double amount = 0;
  std::string_view file_name;
  std::string_view plugin;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> type;
  std::optional<std::string_view> category;
  std::optional<std::string_view> subcategory;
  std::optional<std::string_view> rule;
  parse::RowType row_type = parse::RowType::kTransaction;
  std::optional<double> balance;
  int64_t seq = 0;  // the row's sequence number in its statement
};

// The view of a row held in memory.
StoredTxView view_of(const StoredTx& row);

// Gives a row its class (kind, type, category, subcategory, rule) just before it is stored.
using RowClassifier = std::function<void(StoredTx& row)>;

// What save() does, inside the caller's transaction. With `classify_row`, each row is first built
// as transactions() would read it back and handed to it; the class it is given is stored with the
// row, and `stored`, when given, receives the rows with their ids.
Status save_rows(Connection& conn, std::string_view hash, const std::filesystem::path& path,
                 std::string_view plugin, const parse::Output& output,
                 const RowClassifier& classify_row, std::vector<StoredTx>* stored);

// A stored statement that has at least one row.
struct StoredStatement {
  int64_t id = 0;
  std::string month;  // first seven characters of its latest row date
  std::string file_name;
  std::string file_path;
  std::string plugin;
  uint64_t rows = 0;
  bool operator==(const StoredStatement&) const = default;
};

// {"id","month","fileName","filePath","plugin","rows"}.
Json to_json(const StoredStatement& statement);
Json to_json(const std::vector<StoredStatement>& statements);
// The same through nlohmann's conversion, for command replies.
void to_json(Json& out, const StoredStatement& statement);

// A stored statement as far as recognising a repeat of it needs.
struct StoredFile {
  int64_t id = 0;
  std::string file_path;
  std::string file_name;
  std::string plugin;
  std::vector<std::pair<std::string, std::string>> fields;  // ascending by name
  bool operator==(const StoredFile&) const = default;
};

// The stored statements, other than the one of `hash`, that say what the output says: their rows
// equal the output's one by one in sequence order (the same date and amount to the cent, the
// same balance where both rows have one, the same description once text::folded), with no row
// more or less, and every field that both carry has the same value once folded. An output
// without rows repeats nothing.
Result<std::vector<StoredFile>> statements_with_rows(Connection& conn, std::string_view hash,
                                                     const parse::Output& output);

// Every stored row, or those of the statement with `hash`; newest date first, then by the
// statement's file name and the row's sequence number.
Result<std::vector<StoredTx>> transactions(Connection& conn,
                                           const std::optional<std::string>& hash);
// The rows of transactions(), in its order, each handed to `visit` as it is read; the first
// failure, of the read or of `visit`, ends the walk and is returned.
Status each_transaction(Connection& conn, const std::optional<std::string>& hash,
                        const std::function<Status(const StoredTxView&)>& visit);
// Every stored row in the store's own order (not sorted; the rule label is left out), each
// handed to `visit` as it is read, with its sequence number: for walks that put the rows in
// order themselves. The first failure ends the walk and is returned.
Status each_transaction_as_stored(Connection& conn,
                                  const std::function<Status(const StoredTxView&)>& visit);
// Month descending, then file name.
Result<std::vector<StoredStatement>> stored_statements(Connection& conn);
// The month ("2024-01") of every transaction no rule classified, one entry per row, read from the
// index of unclassified rows rather than the whole table.
Result<std::vector<std::string>> unclassified_months(Connection& conn);
// The parser plugin recorded for `hash`, none when no statement has it.
Result<std::optional<std::string>> statement_plugin(Connection& conn, std::string_view hash);
// The statement stored under `hash`, without its fields; none when no statement has it.
Result<std::optional<StoredFile>> stored_file_of(Connection& conn, std::string_view hash);
// Records a new location; a hash no statement has changes nothing.
Status set_statement_path(Connection& conn, std::string_view hash,
                          const std::filesystem::path& path);
// Records that the file stored at `from` is now at `to`: every statement whose path is `from`
// takes the new path and file name; none with that path changes nothing.
Status move_statement_path(Connection& conn, const std::filesystem::path& from,
                           const std::filesystem::path& to);
// Removes the listed statements (ids of no listed statement are ignored) with their fields, rows
// and derived rows, all or nothing; returns them as they were.
Result<std::vector<StoredStatement>> remove_statements(Connection& conn,
                                                       const std::vector<int64_t>& ids);
// Removes the statement stored under `hash`, if any, with everything derived from it.
Status remove_statement_of(Connection& conn, std::string_view hash);
// Removes every statement whose month equals one of `months` exactly.
Result<std::vector<StoredStatement>> remove_statement_months(
    Connection& conn, const std::vector<std::string>& months);

// The path's last component as text, empty when it has none (a root, or ending in "..").
std::string path_file_name(const std::filesystem::path& path);

}  // namespace odk::store
