// A thin owning layer over the SQLite C API: one connection, prepared statements with bound
// parameters, and the database's own error text as an AppError.
// A connection is used by one thread at a time; statements must not outlive their connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace odk::store {

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, without SQLite's per-connection mutex.
  // Nothing else is set up; see schema.h for the store's own opening.
  static Result<Connection> open_plain(const std::filesystem::path& path);
  // Opens an existing file read-only.
  static Result<Connection> open_read_only(const std::filesystem::path& path);
  // Opens an existing file read-only as one that nothing changes while it is open: no lock is
  // taken and no log or index file is made or read beside it. Only for a file no connection
  // writes (one of the program's own copies, or one checked to have no writer).
  static Result<Connection> open_immutable(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing rolls back a transaction that is still open.
  ~Connection();

  // Runs one or more SQL statements that take no parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Like prepare(), for statements run again and again on this connection: the first call
  // prepares, later calls hand out the same prepared statement again. Releasing the Statement
  // resets it and clears its bindings instead of finalising it. When the statement of that text
  // is still held elsewhere, a fresh one is prepared, so callers never share one.
  Result<Statement> prepare_cached(std::string_view sql);

  // True between BEGIN and COMMIT/ROLLBACK.
  bool in_transaction() const;
  // Issues ROLLBACK when a transaction is open; an error of the rollback is ignored.
  void rollback_quietly();
  // Undoes and ends the savepoint of that name when a transaction is open; errors are ignored.
  void rollback_to_quietly(std::string_view savepoint);

  // The error of the last failed call on this connection, as the database words it.
  AppError last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  struct Cache;
  explicit Connection(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

// A prepared statement. Parameters are numbered from 1, result columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds a copy of the text.
  Status bind(int index, std::string_view text);
  // Binds the text without copying it: it must stay alive and unchanged until the statement is
  // reset or released.
  Status bind_view(int index, std::string_view text);
  Status bind_view(int index, const std::string& text) {
    return bind_view(index, std::string_view(text));
  }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t value);
  Status bind(int index, double value);
  Status bind_null(int index);
  Status bind(int index, const std::optional<std::string>& text);
  // The optional text bound without a copy, as bind_view() binds a text.
  Status bind_view(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<double>& value);
  Status bind(int index, const std::optional<int64_t>& value);
  // Binds the values to the parameters 1, 2, … in their order: a text without a copy, as
  // bind_view() binds it, and an absent optional as NULL. The first failure is returned. A row of
  // values is checked once rather than once per value.
  template <typename... Values>
  Status bind_views(const Values&... values) {
    int rc = 0;  // SQLite's OK
    int index = 0;
    ((rc = rc == 0 ? bind_value(++index, values) : rc), ...);
    return check(rc);
  }

  // Runs one step: true when a result row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done; for statements that yield no rows.
  Status run();
  // Steps until done and gives the text of `column` of every row, in order; fails as text() does.
  Result<std::vector<std::string>> texts(int column);
  // Makes the statement ready to run again and clears the bindings.
  void reset();

  bool is_null(int column) const;
  // Column readers that fail (with the database's mismatch error) on NULL or an unusable type.
  Result<std::string> text(int column) const;
  Result<int64_t> integer(int column) const;
  Result<double> real(int column) const;
  // The text in the statement's own memory, without a copy: valid until the next step, reset or
  // release. Fails as text() and optional_text() do.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> optional_text_view(int column) const;
  // NULL gives none; a value of another storage class than the reading accepts fails.
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::optional<int64_t>> optional_integer(int column) const;
  Result<std::optional<double>> optional_real(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr)
      : db_(db), stmt_(stmt), lent_(lent) {}
  Status check(int rc) const;
  AppError mismatch(int column) const;
  // The binds of bind_views(), each answering SQLite's result code.
  int bind_value(int index, std::string_view text);
  int bind_value(int index, const std::string& text) {
    return bind_value(index, std::string_view(text));
  }
  int bind_value(int index, int64_t value);
  int bind_value(int index, double value);
  int bind_value(int index, std::nullopt_t);
  template <typename T>
  int bind_value(int index, const std::optional<T>& value) {
    return value ? bind_value(index, *value) : bind_value(index, std::nullopt);
  }
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* lent_ = nullptr;  // set for a statement of the connection's cache: its in-use mark
};

// Runs `body` inside BEGIN DEFERRED … COMMIT; any failure rolls back (quietly) and is returned.
// On a connection that is inside a transaction already, `body` runs under a savepoint instead: a
// failure undoes only its own work and the enclosing transaction goes on.
template <typename F>
auto in_transaction(Connection& conn, F&& body) -> decltype(body()) {
  if (conn.in_transaction()) {
    if (Status begun = conn.exec("SAVEPOINT nested"); !begun) return begun.error();
    auto result = body();
    if (!result.ok()) {
      conn.rollback_to_quietly("nested");
      return result;
    }
    if (Status released = conn.exec("RELEASE nested"); !released) {
      conn.rollback_to_quietly("nested");
      return released.error();
    }
    return result;
  }
  if (Status begun = conn.exec("BEGIN DEFERRED"); !begun) return begun.error();
  auto result = body();
  if (!result.ok()) {
    conn.rollback_quietly();
    return result;
  }
  if (Status committed = conn.exec("COMMIT"); !committed) {
    conn.rollback_quietly();
    return committed.error();
  }
  return result;
}

}  // namespace odk::store
