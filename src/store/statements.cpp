// Saving, reading and removing stored statements.
#include "store/statements.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "store/schema.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::store {

namespace {

// The save's statements stay prepared on the connection, so a run of saves prepares them once.
constexpr std::string_view kDeleteStatement = "DELETE FROM statements WHERE file_hash = ?1";
// RETURNING hands back the new statement's id as a result row, so no second query is needed to
// find it.
constexpr std::string_view kInsertStatement =
    "INSERT INTO statements (file_hash, file_path, file_name, plugin, parsed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id";
// The three values go to the table's columns in their declared order.
constexpr std::string_view kInsertField = "INSERT INTO statement_fields VALUES (?1, ?2, ?3)";
// The sixteen parameters are matched, in order, by the bind_views call in save_rows.
constexpr std::string_view kInsertRow =
    "INSERT INTO transactions (statement_id, seq, date, description, debit, credit, amount, "
    "balance, page, uuid, row_type, kind, type, category, subcategory, rule) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

}  // namespace

// Replaces whatever is stored under `hash`. The old statement row is deleted, a new one is
// inserted, and then its fields and its rows are added. No transaction is opened here: save()
// wraps the call in in_transaction, so a failure rolls every step back together.
Status save_rows(Connection& conn, std::string_view hash, const std::filesystem::path& path,
                 std::string_view plugin, const parse::Output& output,
                 const RowClassifier& classify_row, std::vector<StoredTx>* stored) {
  {
    // Each step sits in its own block, so the cached statement is released, meaning reset and
    // returned, before the next step runs.
    ODK_ASSIGN_OR_RETURN(Statement del, conn.prepare_cached(kDeleteStatement));
    ODK_TRY(del.bind_view(1, hash));
    ODK_TRY(del.run());
  }
  int64_t statement_id = 0;
  {
    const std::string path_text = text::path_text(path);
    const std::string file_name = path_file_name(path);
    const std::string parsed_at = text::local_time_now("%Y-%m-%d %H:%M:%S");
    // `insert` is declared after the three strings, so it is destroyed first. Its bindings, made
    // without copies, are cleared while the strings still exist.
    ODK_ASSIGN_OR_RETURN(Statement insert, conn.prepare_cached(kInsertStatement));
    ODK_TRY(insert.bind_view(1, hash));
    ODK_TRY(insert.bind_view(2, path_text));
    ODK_TRY(insert.bind_view(3, file_name));
    ODK_TRY(insert.bind_view(4, plugin));
    ODK_TRY(insert.bind_view(5, parsed_at));
    ODK_ASSIGN_OR_RETURN(bool row, insert.step());
    // A step that yields no row means RETURNING produced nothing, and the connection's last error
    // is reported.
    if (!row) return conn.last_error();
    ODK_ASSIGN_OR_RETURN(statement_id, insert.integer(0));
    // This steps past the single returned row to the end, so the insert is not left mid-way.
    ODK_TRY(insert.run());
  }
  if (!output.fields.empty()) {
    ODK_ASSIGN_OR_RETURN(Statement field, conn.prepare_cached(kInsertField));
    for (const auto& [name, value] : output.fields) {
      ODK_TRY(field.bind(1, statement_id));
      ODK_TRY(field.bind_view(2, name));
      ODK_TRY(field.bind_view(3, value));
      ODK_TRY(field.run());
      // The reset between fields lets the same prepared insert run once per field.
      field.reset();
    }
  }
  if (output.rows.empty()) return {};
  ODK_ASSIGN_OR_RETURN(Statement row_insert, conn.prepare_cached(kInsertRow));
  // The name built from the hash is kept, so each row only adds its sequence number to it.
  TxUuids ids(hash);
  // The file name is only needed for rows being classified, so it is computed only in that case.
  const std::string file_name = classify_row ? path_file_name(path) : std::string();
  if (classify_row && stored) stored->reserve(stored->size() + output.rows.size());
  // When rows are not being kept, each one is built in this single reused object. Only the fields
  // set below change from one row to the next.
  StoredTx scratch;
  for (const parse::Row& row : output.rows) {
    auto seq = static_cast<int64_t>(row.seq);
    // With a classification the row is built as it will be read back, and classified first.
    StoredTx& tx = classify_row && stored ? stored->emplace_back() : scratch;
    tx.date = parse::format_date(row.date);
    tx.uuid = ids.of(seq);
    if (classify_row) {
      tx.description = row.description;
      tx.amount = row.amount;
      tx.file_name = file_name;
      tx.plugin = plugin;
      tx.row_type = row.row_type;
      tx.balance = row.balance;
      classify_row(tx);
    }
    std::optional<int64_t> page;
    if (row.page) page = static_cast<int64_t>(*row.page);
    // kind, type, category, subcategory and rule are whatever `tx` holds: set by the classifier
    // when there is one, and otherwise left as they are. The texts are bound without copies, and
    // each one lives in `output` or `tx` until the reset below.
    ODK_TRY(row_insert.bind_views(statement_id, seq, tx.date, row.description, row.debit(),
                                  row.credit(), row.amount, row.balance, page, tx.uuid,
                                  parse::row_type_word(row.row_type), tx.kind, tx.type, tx.category,
                                  tx.subcategory, tx.rule));
    ODK_TRY(row_insert.run());
    row_insert.reset();
    // The id of the row just inserted. It is read from the connection, which the reset does not
    // affect.
    tx.id = sqlite3_last_insert_rowid(conn.raw());
  }
  return {};
}

namespace {

// Deletes a statement with its net-worth rows, which no cascade reaches; the schema's cascades take
// its fields, rows and income and expense rows.
Status delete_statement(Connection& conn, int64_t id) {
  {
    // This must come before the statement's delete: once the cascade removes the rows, their uuids
    // can no longer be found.
    ODK_ASSIGN_OR_RETURN(Statement networth,
                         conn.prepare_cached("DELETE FROM networth WHERE id IN (SELECT uuid FROM "
                                             "transactions WHERE statement_id = ?1 AND uuid IS "
                                             "NOT NULL)"));
    ODK_TRY(networth.bind(1, id));
    ODK_TRY(networth.run());
  }
  ODK_ASSIGN_OR_RETURN(Statement statement,
                       conn.prepare_cached("DELETE FROM statements WHERE id = ?1"));
  ODK_TRY(statement.bind(1, id));
  return statement.run();
}

// The column order is that of the query in stored_statements().
Result<StoredStatement> read_statement(const Statement& stmt) {
  StoredStatement out;
  ODK_ASSIGN_OR_RETURN(out.id, stmt.integer(0));
  ODK_ASSIGN_OR_RETURN(out.month, stmt.text(1));
  ODK_ASSIGN_OR_RETURN(out.file_name, stmt.text(2));
  ODK_ASSIGN_OR_RETURN(out.file_path, stmt.text(3));
  ODK_ASSIGN_OR_RETURN(out.plugin, stmt.text(4));
  ODK_ASSIGN_OR_RETURN(int64_t rows, stmt.integer(5));
  out.rows = static_cast<uint64_t>(rows);
  return out;
}

}  // namespace

// The hex SHA-256 of the file's bytes, which is the key that statements are stored and looked up
// under.
std::string file_hash(std::string_view bytes) { return hash::sha256_hex(bytes); }

std::string path_file_name(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // A path ending in a separator, or in "." or "..", has no file name, and the empty text is
  // returned for it.
  if (name.empty() || name == "." || name == "..") return "";
  return text::path_text(name);
}

Result<uint64_t> save(Connection& conn, std::string_view hash, const std::filesystem::path& path,
                      std::string_view plugin, const parse::Output& output) {
  // No classifier and no output vector are passed, so save_rows only writes.
  Status saved = in_transaction(
      conn, [&] { return save_rows(conn, hash, path, plugin, output, {}, nullptr); });
  if (!saved) return saved.error();
  // The count includes every row in the output, balance rows as well.
  return static_cast<uint64_t>(output.rows.size());
}

Json to_json(const StoredStatement& statement) {
  Json out = Json::object();
  out["id"] = statement.id;
  out["month"] = statement.month;
  out["fileName"] = statement.file_name;
  out["filePath"] = statement.file_path;
  out["plugin"] = statement.plugin;
  out["rows"] = statement.rows;
  return out;
}

void to_json(Json& out, const StoredStatement& statement) { out = to_json(statement); }

Json to_json(const std::vector<StoredStatement>& statements) {
  Json out = Json::array();
  for (const StoredStatement& statement : statements) out.push_back(to_json(statement));
  return out;
}

// The views point into `row`, so they are valid only while `row` lives and is left unchanged.
StoredTxView view_of(const StoredTx& row) {
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  return StoredTxView{row.id,
                      row.uuid,
                      row.date,
                      row.description,
                      row.amount,
                      row.file_name,
                      row.plugin,
                      view(row.kind),
                      view(row.type),
                      view(row.category),
                      view(row.subcategory),
                      view(row.rule),
                      row.row_type,
                      row.balance};
}

Status each_transaction(Connection& conn, const std::optional<std::string>& hash,
                        const std::function<Status(const StoredTxView&)>& visit) {
  // Two texts rather than one with "?1 IS NULL OR …": only a plain equality lets the query find
  // one statement through the file_hash index instead of reading every stored row.
  constexpr std::string_view kColumns =
      "SELECT t.id, t.uuid, t.date, t.description, t.amount, s.file_name, s.plugin, "
      "t.kind, t.type, t.category, t.subcategory, t.rule, t.row_type, t.balance "
      "FROM transactions t JOIN statements s ON s.id = t.statement_id ";
  // Rows come newest date first; rows on the same date are grouped by file name and then kept in
  // their order in the statement.
  constexpr std::string_view kOrder = "ORDER BY t.date DESC, s.file_name ASC, t.seq ASC";
  // Every row: one pass over the table and a sort beats walking the date index, which would look
  // each row up in the table at a random place.
  static const std::string all =
      std::string(kColumns) + "ORDER BY +t.date DESC, s.file_name ASC, t.seq ASC";
  static const std::string one =
      std::string(kColumns) + "WHERE s.file_hash = ?1 " + std::string(kOrder);
  // The two query texts are separate entries in the connection's cache.
  ODK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(hash ? one : all));
  if (hash) ODK_TRY(stmt.bind_view(1, *hash));
  // A single view is reused for every row. Its texts point into the statement's memory, so they
  // are valid only during the visit call.
  StoredTxView tx;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return {};
    ODK_ASSIGN_OR_RETURN(tx.id, stmt.integer(0));
    ODK_ASSIGN_OR_RETURN(tx.uuid, stmt.text_view(1));
    ODK_ASSIGN_OR_RETURN(tx.date, stmt.text_view(2));
    ODK_ASSIGN_OR_RETURN(tx.description, stmt.text_view(3));
    ODK_ASSIGN_OR_RETURN(tx.amount, stmt.real(4));
    ODK_ASSIGN_OR_RETURN(tx.file_name, stmt.text_view(5));
    ODK_ASSIGN_OR_RETURN(tx.plugin, stmt.text_view(6));
    ODK_ASSIGN_OR_RETURN(tx.kind, stmt.optional_text_view(7));
    ODK_ASSIGN_OR_RETURN(tx.type, stmt.optional_text_view(8));
    ODK_ASSIGN_OR_RETURN(tx.category, stmt.optional_text_view(9));
    ODK_ASSIGN_OR_RETURN(tx.subcategory, stmt.optional_text_view(10));
    ODK_ASSIGN_OR_RETURN(tx.rule, stmt.optional_text_view(11));
    ODK_ASSIGN_OR_RETURN(std::string_view row_type, stmt.text_view(12));
    // Any word other than "balance" is read as a transaction row.
    tx.row_type = row_type == "balance" ? parse::RowType::kBalance : parse::RowType::kTransaction;
    ODK_ASSIGN_OR_RETURN(tx.balance, stmt.optional_real(13));
    // An error from `visit` stops the walk and is returned; releasing the cached statement then
    // resets it.
    ODK_TRY(visit(tx));
  }
}

Status each_transaction_as_stored(Connection& conn,
                                  const std::function<Status(const StoredTxView&)>& visit) {
  // The statements are few: their names are looked up in memory instead of joined to every row.
  std::unordered_map<int64_t, std::pair<std::string, std::string>> statements;
  {
    ODK_ASSIGN_OR_RETURN(Statement names,
                         conn.prepare_cached("SELECT id, file_name, plugin FROM statements"));
    for (;;) {
      ODK_ASSIGN_OR_RETURN(bool more, names.step());
      if (!more) break;
      ODK_ASSIGN_OR_RETURN(int64_t id, names.integer(0));
      ODK_ASSIGN_OR_RETURN(std::string file_name, names.text(1));
      ODK_ASSIGN_OR_RETURN(std::string plugin, names.text(2));
      statements.emplace(id, std::pair(std::move(file_name), std::move(plugin)));
    }
  }
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached("SELECT id, uuid, date, description, amount, statement_id, kind, type, "
                          "category, subcategory, row_type, balance, seq FROM transactions"));
  StoredTxView tx;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return {};
    ODK_ASSIGN_OR_RETURN(tx.id, stmt.integer(0));
    ODK_ASSIGN_OR_RETURN(tx.uuid, stmt.text_view(1));
    ODK_ASSIGN_OR_RETURN(tx.date, stmt.text_view(2));
    ODK_ASSIGN_OR_RETURN(tx.description, stmt.text_view(3));
    ODK_ASSIGN_OR_RETURN(tx.amount, stmt.real(4));
    ODK_ASSIGN_OR_RETURN(int64_t statement_id, stmt.integer(5));
    const auto statement = statements.find(statement_id);
    if (statement == statements.end()) continue;  // as the join would leave it out
    // These views point at strings in the map, which lives until the function returns.
    tx.file_name = statement->second.first;
    tx.plugin = statement->second.second;
    ODK_ASSIGN_OR_RETURN(tx.kind, stmt.optional_text_view(6));
    ODK_ASSIGN_OR_RETURN(tx.type, stmt.optional_text_view(7));
    ODK_ASSIGN_OR_RETURN(tx.category, stmt.optional_text_view(8));
    ODK_ASSIGN_OR_RETURN(tx.subcategory, stmt.optional_text_view(9));
    ODK_ASSIGN_OR_RETURN(std::string_view row_type, stmt.text_view(10));
    tx.row_type = row_type == "balance" ? parse::RowType::kBalance : parse::RowType::kTransaction;
    ODK_ASSIGN_OR_RETURN(tx.balance, stmt.optional_real(11));
    ODK_ASSIGN_OR_RETURN(tx.seq, stmt.integer(12));
    ODK_TRY(visit(tx));
  }
}

Result<std::vector<StoredTx>> transactions(Connection& conn,
                                           const std::optional<std::string>& hash) {
  // This copies an optional view into an owned optional string, keeping absence as absence.
  auto owned = [](const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  std::vector<StoredTx> rows;
  // Every field is copied out of the views, which stop being valid at the next step, and the rows
  // keep each_transaction's order.
  ODK_TRY(each_transaction(conn, hash, [&](const StoredTxView& tx) -> Status {
    rows.push_back(StoredTx{
        tx.id, std::string(tx.uuid), std::string(tx.date), std::string(tx.description), tx.amount,
        std::string(tx.file_name), std::string(tx.plugin), owned(tx.kind), owned(tx.type),
        owned(tx.category), owned(tx.subcategory), owned(tx.rule), tx.row_type, tx.balance});
    return {};
  }));
  return rows;
}

namespace {

// Amounts of one statement read by two parsers agree to the cent, not always to the last bit.
bool same_money(double a, double b) { return std::llround(a * 100) == std::llround(b * 100); }

// Whether the statement's stored rows, in sequence order, are those of the output; the output's
// descriptions come folded.
Result<bool> rows_equal(Connection& conn, int64_t statement_id, const parse::Output& output,
                        const std::vector<std::string>& descriptions) {
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare_cached("SELECT date, description, amount, balance FROM "
                                           "transactions WHERE statement_id = ?1 ORDER BY seq"));
  ODK_TRY(stmt.bind(1, statement_id));
  // `descriptions` runs in parallel with output.rows, so descriptions[i] is row i's folded text.
  for (size_t i = 0; i < output.rows.size(); ++i) {
    const parse::Row& row = output.rows[i];
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    // The stored statement has fewer rows than the output, so they are not the same.
    if (!more) return false;
    ODK_ASSIGN_OR_RETURN(std::string_view date, stmt.text_view(0));
    ODK_ASSIGN_OR_RETURN(std::string_view description, stmt.text_view(1));
    ODK_ASSIGN_OR_RETURN(double amount, stmt.real(2));
    ODK_ASSIGN_OR_RETURN(std::optional<double> balance, stmt.optional_real(3));
    // A balance is compared only when both sides have one; a row where one side has a balance and
    // the other has none still matches.
    if (date != parse::format_date(row.date) || !same_money(amount, row.amount) ||
        (balance && row.balance && !same_money(*balance, *row.balance)) ||
        text::folded(description) != descriptions[i])
      return false;
  }
  // One more stored row after the output's last row also means they are not the same.
  ODK_ASSIGN_OR_RETURN(bool extra, stmt.step());
  return !extra;
}

// The statement's fields, ascending by name.
Status read_fields(Connection& conn, StoredFile& file) {
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare_cached("SELECT name, value FROM statement_fields WHERE "
                                           "statement_id = ?1 ORDER BY name"));
  // Fields are added to what `file` already holds; callers pass a file whose field list is empty.
  ODK_TRY(stmt.bind(1, file.id));
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return {};
    ODK_ASSIGN_OR_RETURN(std::string name, stmt.text(0));
    ODK_ASSIGN_OR_RETURN(std::string value, stmt.text(1));
    file.fields.emplace_back(std::move(name), std::move(value));
  }
}

// Whether every field that both carry has the same folded value.
bool fields_agree(const std::vector<std::pair<std::string, std::string>>& stored,
                  const std::vector<std::pair<std::string, std::string>>& read) {
  // A name present on only one side is ignored. For example, stored fields with no entry named
  // like a read field still agree.
  for (const auto& [name, value] : read)
    for (const auto& [stored_name, stored_value] : stored)
      if (stored_name == name && text::folded(stored_value) != text::folded(value)) return false;
  return true;
}

}  // namespace

// Finds other stored statements, under any hash but `hash`, whose rows match the output one for
// one, and whose shared fields agree when folded.
Result<std::vector<StoredFile>> statements_with_rows(Connection& conn, std::string_view hash,
                                                     const parse::Output& output) {
  std::vector<StoredFile> out;
  // With no rows there is no first row to search by, so the result is empty.
  if (output.rows.empty()) return out;
  // Only statements holding the first row's date and amount can repeat the output; the date
  // index finds them.
  const parse::Row& first = output.rows.front();
  const std::string first_date = parse::format_date(first.date);
  // DISTINCT lists a statement only once, even when several of its rows match the first row. The
  // 0.005 tolerance is the same half-cent that same_money allows.
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached("SELECT DISTINCT s.id, s.file_path, s.file_name, s.plugin FROM "
                          "transactions t JOIN statements s ON s.id = t.statement_id WHERE "
                          "t.date = ?1 AND abs(t.amount - ?2) < 0.005 AND s.file_hash <> ?3"));
  ODK_TRY(stmt.bind_view(1, first_date));
  ODK_TRY(stmt.bind(2, first.amount));
  ODK_TRY(stmt.bind_view(3, hash));
  std::vector<StoredFile> candidates;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    StoredFile file;
    ODK_ASSIGN_OR_RETURN(file.id, stmt.integer(0));
    ODK_ASSIGN_OR_RETURN(file.file_path, stmt.text(1));
    ODK_ASSIGN_OR_RETURN(file.file_name, stmt.text(2));
    ODK_ASSIGN_OR_RETURN(file.plugin, stmt.text(3));
    candidates.push_back(std::move(file));
  }
  if (candidates.empty()) return out;
  std::vector<std::string> descriptions;
  descriptions.reserve(output.rows.size());
  // The output's descriptions are folded once here and reused for every candidate.
  for (const parse::Row& row : output.rows) descriptions.push_back(text::folded(row.description));
  for (StoredFile& file : candidates) {
    ODK_TRY(read_fields(conn, file));
    if (!fields_agree(file.fields, output.fields)) continue;
    ODK_ASSIGN_OR_RETURN(bool same, rows_equal(conn, file.id, output, descriptions));
    if (same) out.push_back(std::move(file));
  }
  return out;
}

Result<std::vector<StoredStatement>> stored_statements(Connection& conn) {
  // The inner JOIN lists only statements with at least one row. month is the first seven
  // characters of the greatest date text among them, and the last column is the row count.
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare("SELECT s.id, substr(max(t.date), 1, 7) AS month, s.file_name, s.file_path, "
                   "s.plugin, count(t.id) FROM statements s "
                   "JOIN transactions t ON t.statement_id = s.id "
                   "GROUP BY s.id ORDER BY month DESC, s.file_name ASC"));
  std::vector<StoredStatement> out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    ODK_ASSIGN_OR_RETURN(StoredStatement statement, read_statement(stmt));
    out.push_back(std::move(statement));
  }
  return out;
}

Result<std::vector<std::string>> unclassified_months(Connection& conn) {
  // The terms of the condition are those of the index transactions_unclassified, which holds
  // these rows' dates alone.
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare("SELECT substr(date, 1, 7) FROM transactions "
                                    "WHERE kind IS NULL AND row_type = 'transaction'"));
  // One text is returned per unclassified transaction row, in no set order and with duplicates
  // kept.
  return stmt.texts(0);
}

Result<std::optional<std::string>> statement_plugin(Connection& conn, std::string_view hash) {
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare("SELECT plugin FROM statements WHERE file_hash = ?1"));
  ODK_TRY(stmt.bind(1, hash));
  // Only the first row that matches is read.
  ODK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  ODK_ASSIGN_OR_RETURN(std::string plugin, stmt.text(0));
  return std::optional<std::string>(std::move(plugin));
}

Result<std::optional<StoredFile>> stored_file_of(Connection& conn, std::string_view hash) {
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached(
          "SELECT id, file_path, file_name, plugin FROM statements WHERE file_hash = ?1"));
  ODK_TRY(stmt.bind_view(1, hash));
  ODK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return std::optional<StoredFile>();
  StoredFile file;
  ODK_ASSIGN_OR_RETURN(file.id, stmt.integer(0));
  ODK_ASSIGN_OR_RETURN(file.file_path, stmt.text(1));
  ODK_ASSIGN_OR_RETURN(file.file_name, stmt.text(2));
  ODK_ASSIGN_OR_RETURN(file.plugin, stmt.text(3));
  return std::optional<StoredFile>(std::move(file));
}

namespace {

// Gives the statements that `sql` picks by `key` (its third parameter) the location `path`.
Status update_statement_path(Connection& conn, std::string_view sql, std::string_view key,
                             const std::filesystem::path& path) {
  // The path text and the file name are bound as copies, so the temporaries can go away right
  // after each bind.
  ODK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(sql));
  ODK_TRY(stmt.bind(1, text::path_text(path)));
  ODK_TRY(stmt.bind(2, path_file_name(path)));
  ODK_TRY(stmt.bind(3, key));
  return stmt.run();
}

}  // namespace

Status set_statement_path(Connection& conn, std::string_view hash,
                          const std::filesystem::path& path) {
  return update_statement_path(
      conn, "UPDATE statements SET file_path = ?1, file_name = ?2 WHERE file_hash = ?3", hash,
      path);
}

Status move_statement_path(Connection& conn, const std::filesystem::path& from,
                           const std::filesystem::path& to) {
  // Every statement stored at `from` is moved to `to`, with its file name updated to match.
  return update_statement_path(
      conn, "UPDATE statements SET file_path = ?1, file_name = ?2 WHERE file_path = ?3",
      text::path_text(from), to);
}

Result<std::vector<StoredStatement>> remove_statements(Connection& conn,
                                                       const std::vector<int64_t>& ids) {
  ODK_ASSIGN_OR_RETURN(auto listed, stored_statements(conn));
  std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
  std::vector<StoredStatement> kept;
  // Only ids that stored_statements lists are kept; any other id is skipped without an error.
  for (StoredStatement& statement : listed)
    if (wanted.count(statement.id) != 0) kept.push_back(std::move(statement));
  // All the deletes run in one transaction, or in a savepoint when a transaction is already open,
  // so a failure leaves every one of them in place.
  Status removed = in_transaction(conn, [&]() -> Status {
    for (const StoredStatement& one : kept) ODK_TRY(delete_statement(conn, one.id));
    return {};
  });
  if (!removed) return removed.error();
  // This returns the removed statements in the order of the listing: newest month first, then by
  // file name.
  return kept;
}

Status remove_statement_of(Connection& conn, std::string_view hash) {
  return in_transaction(conn, [&]() -> Status {
    ODK_ASSIGN_OR_RETURN(Statement stmt,
                         conn.prepare_cached("SELECT id FROM statements WHERE file_hash = ?1"));
    ODK_TRY(stmt.bind_view(1, hash));
    ODK_ASSIGN_OR_RETURN(bool found, stmt.step());
    // An unknown hash is not an error: nothing is deleted.
    if (!found) return {};
    ODK_ASSIGN_OR_RETURN(int64_t id, stmt.integer(0));
    // The SELECT is reset so it is not left mid-way, holding its read open, while the deletes run.
    stmt.reset();
    return delete_statement(conn, id);
  });
}

Result<std::vector<StoredStatement>> remove_statement_months(
    Connection& conn, const std::vector<std::string>& months) {
  ODK_ASSIGN_OR_RETURN(auto listed, stored_statements(conn));
  std::vector<int64_t> ids;
  // Months are matched exactly against the month text that stored_statements gives each statement.
  for (const StoredStatement& statement : listed)
    if (std::find(months.begin(), months.end(), statement.month) != months.end())
      ids.push_back(statement.id);
  return remove_statements(conn, ids);
}

}  // namespace odk::store
