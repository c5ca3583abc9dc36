// SQLite connection and statement wrappers.
#include "store/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <string>
#include <unordered_map>
#include <utility>

namespace odk::store {

namespace {

// The database's words for a failure: its message, or the result code's text when it has none.
AppError error_of(sqlite3* db, int rc) {
  // The message is taken from the connection when there is one; a failed open can leave no handle,
  // and an empty message also falls back to the result code's own text.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (message == nullptr || *message == '\0') message = sqlite3_errstr(rc);
  return AppError::invalid(message);
}

// All three openers end here. Each hands in a `wrap` that makes the Connection, because the
// Connection constructor is private and only the class's own lambdas can call it.
Result<Connection> open_with(const std::filesystem::path& path, int flags,
                             Connection (*wrap)(sqlite3*)) {
  sqlite3* db = nullptr;
  // SQLite can hand back a handle even when the open fails. The error is read from that handle
  // first and only then is the handle closed, so the real message is kept.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    AppError error = error_of(db, rc);
    sqlite3_close_v2(db);
    return error;
  }
  // With this on, result codes carry SQLite's extended detail.
  sqlite3_extended_result_codes(db, 1);
  return wrap(db);
}

}  // namespace

Result<Connection> Connection::open_plain(const std::filesystem::path& path) {
  return open_with(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                   [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_immutable(const std::filesystem::path& path) {
  // The path as a URI's: every byte but the unreserved ones percent-encoded.
  std::string uri = "file:";
  // Worked example: a space is byte 0x20, so it becomes '%', kHex[2] and kHex[0], giving "%20".
  // Letters, digits and "/-._~" are copied as they are.
  for (const unsigned char c : path.native()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  // The file is opened with SQLITE_OPEN_URI, so "file:" and "?immutable=1" are read as a URI and
  // its parameter rather than as part of the file name.
  uri += "?immutable=1";
  return open_with(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                   [](sqlite3* db) { return Connection(db); });
}

struct Connection::Cache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  // Elements keep their address when the map grows, so a lent statement can point at its mark.
  std::unordered_map<std::string, Entry> entries;
};

// Every Connection built here gets its own cache. A moved-from one has a null cache_, which
// close() checks for.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

// The source is left with a null handle and no cache, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Whatever this connection held is closed before it takes over the other's handle, so nothing
    // it held is leaked.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    // The cached statements are finalised before the handle is closed, because sqlite3_close_v2
    // keeps a connection alive while statements remain.
    for (auto& [sql, entry] : cache_->entries) sqlite3_finalize(entry.stmt);
    cache_->entries.clear();
  }
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs NUL-terminated text, and a string_view need not end in NUL, so a copy is
  // made.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed in, so the view need not be NUL-terminated.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(db_, rc);
  }
  return Statement(db_, stmt);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  // The SQL text is the key. A lookup that finds nothing adds an empty entry, which the code below
  // fills in.
  auto [it, added] = cache_->entries.try_emplace(std::string(sql));
  Cache::Entry& entry = it->second;
  // When the cached statement is still lent out, a separate statement is prepared. It has no mark,
  // so releasing it finalises it rather than returning it to the cache.
  if (entry.lent) return prepare(sql);
  if (added) {
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused for a long
    // time.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr);
    if (rc != SQLITE_OK) {
      AppError error = error_of(db_, rc);
      sqlite3_finalize(entry.stmt);
      // A failed prepare removes its entry, so a later call with the same text tries again instead
      // of finding an entry with a null statement.
      cache_->entries.erase(it);
      return error;
    }
  }
  entry.lent = true;
  return Statement(db_, entry.stmt, &entry.lent);
}

// SQLite reports autocommit as zero exactly while a BEGIN or SAVEPOINT has opened a transaction.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_quietly() {
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::rollback_to_quietly(std::string_view savepoint) {
  if (!in_transaction()) return;
  const std::string name(savepoint);
  // ROLLBACK TO undoes the work but leaves the savepoint open. RELEASE then removes it, and if it
  // was the outermost savepoint the transaction ends with it.
  const std::string sql = "ROLLBACK TO " + name + "; RELEASE " + name;
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

// The connection's current error code stands in for `rc`, so the message is that of the most
// recent failure.
AppError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

// db_ is copied but not cleared. A null stmt_ alone marks a Statement as empty, and release() and
// the destructor test only that.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  // A cached statement is only handed back by clearing its mark, so prepare_cached can lend it
  // again. A statement that is not cached is finalised.
  if (lent_ != nullptr) {
    // Back to the cache clean: a statement left mid-way would keep its read transaction open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

// Every bind and the batch in bind_views turn a result code into a Status here; only SQLITE_OK
// counts as success.
Status Statement::check(int rc) const {
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the caller's buffer may change
  // right after this call.
  return check(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
int Statement::bind_value(int index, std::string_view text) {
  // SQLITE_STATIC binds the caller's buffer without a copy. That is why bind_view and bind_views
  // require the text to outlive the next reset or release.
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
int Statement::bind_value(int index, int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value);
}
int Statement::bind_value(int index, double value) {
  return sqlite3_bind_double(stmt_, index, value);
}
int Statement::bind_value(int index, std::nullopt_t) { return sqlite3_bind_null(stmt_, index); }
Status Statement::bind_view(int index, std::string_view text) {
  return check(bind_value(index, text));
}
Status Statement::bind(int index, int64_t value) { return check(bind_value(index, value)); }
Status Statement::bind(int index, double value) { return check(bind_value(index, value)); }
Status Statement::bind_null(int index) { return check(bind_value(index, std::nullopt)); }
Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Status Statement::bind_view(int index, const std::optional<std::string>& text) {
  return text ? bind_view(index, std::string_view(*text)) : bind_null(index);
}
Status Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}
Status Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  // Any other code fails the step, including a busy database once the connection's timeout has run
  // out.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_, rc);
}

Status Statement::run() {
  // Any rows produced along the way are read past and discarded.
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // The bindings are cleared as well, so a parameter that is not bound again before the next run
  // is NULL, not the previous value.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

AppError Statement::mismatch(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return AppError::invalid("Invalid column type at index " + std::to_string(column) + ", name " +
                           (name != nullptr ? name : "?"));
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  // NULL comes back as an empty optional. Only TEXT is accepted, so a number stored in the column
  // fails instead of being turned into text.
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return mismatch(column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  // A null data pointer becomes an empty view rather than a view built on null.
  return std::optional<std::string_view>(data != nullptr ? std::string_view(data, size)
                                                         : std::string_view());
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  ODK_ASSIGN_OR_RETURN(auto value, optional_text_view(column));
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*value));
}

Result<std::optional<int64_t>> Statement::optional_integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<int64_t>();
  // A REAL or TEXT value fails here; nothing is converted into an integer.
  if (type != SQLITE_INTEGER) return mismatch(column);
  return std::optional<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<double>> Statement::optional_real(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<double>();
  // A whole number stored in a REAL column comes back as an integer.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return mismatch(column);
  return std::optional<double>(sqlite3_column_double(stmt_, column));
}

Result<std::string_view> Statement::text_view(int column) const {
  ODK_ASSIGN_OR_RETURN(auto value, optional_text_view(column));
  if (!value)
    return AppError::invalid("Invalid column type Null at index " + std::to_string(column));
  return *value;
}

// The first row that fails ends the call with its error, and the rows read before it are dropped.
Result<std::vector<std::string>> Statement::texts(int column) {
  std::vector<std::string> out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool row, step());
    if (!row) break;
    ODK_ASSIGN_OR_RETURN(std::string value, text(column));
    out.push_back(std::move(value));
  }
  return out;
}

Result<std::string> Statement::text(int column) const {
  ODK_ASSIGN_OR_RETURN(std::string_view value, text_view(column));
  return std::string(value);
}

// The same as optional_integer, except that NULL is also an error.
Result<int64_t> Statement::integer(int column) const {
  ODK_ASSIGN_OR_RETURN(auto value, optional_integer(column));
  if (!value)
    return AppError::invalid("Invalid column type Null at index " + std::to_string(column));
  return *value;
}

Result<double> Statement::real(int column) const {
  ODK_ASSIGN_OR_RETURN(auto value, optional_real(column));
  if (!value)
    return AppError::invalid("Invalid column type Null at index " + std::to_string(column));
  return *value;
}

}  // namespace odk::store
