// Shared set-up of the ledger tests: a configuration store in a temporary application folder, its
// statement store with rows written by SQL, and a data folder for the Ondrake files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config_store.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/locks.h"
#include "workflow/settings_commands.h"

namespace odk::testing {

class LedgerFixture : public ::testing::Test {
 protected:
  // The store's file lives under dir_/app with a default configuration. Only the data folder is
  // created here.
  LedgerFixture() : store_(dir_ / "app" / "config.yaml", config::ConfigFile{}) {
    std::filesystem::create_directories(data_folder());
  }

  std::filesystem::path app_folder() const { return dir_ / "app"; }
  std::filesystem::path data_folder() const { return dir_ / "ondrake"; }
  std::filesystem::path db_path() const {
    return app_folder() / "Statements" / "transactions.sqlite";
  }
  void set_odk_folder(const std::string& folder) {
    // The commands under test read the data folder from this setting.
    store_.lock()->file().settings.odk_folder = folder;
  }

  // The statement store, created on first use.
  store::Connection& db() {
    // Opened on first use, so tests that never touch the database leave no database file, which
    // LedgerRowPagesCommand relies on.
    if (!db_) {
      auto opened = store::open(db_path());
      EXPECT_TRUE(opened.ok()) << opened.error().display();
      db_.emplace(std::move(opened).value());
    }
    return *db_;
  }
  void sql(const std::string& text) {
    Status done = db().exec(text);
    ASSERT_TRUE(done.ok()) << done.error().display() << "\n" << text;
  }
  // nullopt gives the bare SQL NULL. Otherwise single quotes are doubled inside quotes, for
  // example it's becomes 'it''s'.
  static std::string quoted(const std::optional<std::string>& value) {
    if (!value) return "NULL";
    std::string out = "'";
    for (char c : *value) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  void add_statement(int64_t id, const std::string& file_name) {
    // Each statement gets its own file_hash, "h" followed by its id, while the other columns are
    // fixed.
    sql("INSERT INTO statements (id, file_hash, file_path, file_name, plugin, parsed_at) VALUES (" +
        std::to_string(id) + ", 'h" + std::to_string(id) + "', '/x', " + quoted(file_name) +
        ", 'p.yaml', 'now')");
  }
  void add_field(int64_t statement, const std::string& name, const std::string& value) {
    // Inserts by position: statement id, field name, value.
    sql("INSERT INTO statement_fields VALUES (" + std::to_string(statement) + ", " + quoted(name) +
        ", " + quoted(value) + ")");
  }
  // The defaults make a dated transaction of amount 0. Unset optional fields are inserted as NULL.
  struct Tx {
    int64_t statement = 1;
    std::optional<std::string> uuid;
    std::string date = "2024-01-15";
    std::string description = "row";
    double amount = 0;
    std::optional<std::string> kind;
    std::string row_type = "transaction";
    std::optional<double> balance;
    std::optional<std::string> rule;
    std::optional<std::string> category;
  };
  void add_tx(const Tx& tx) {
    // seq is shared by every test in the process and only grows, so each inserted row gets a
    // distinct seq.
    static int64_t seq = 0;
    // Numbers go through std::to_string, which prints six decimals, so 12.5 becomes 12.500000.
    sql("INSERT INTO transactions (statement_id, seq, date, description, amount, balance, "
        "category, rule, uuid, kind, row_type) VALUES (" +
        std::to_string(tx.statement) + ", " + std::to_string(++seq) + ", " + quoted(tx.date) +
        ", " + quoted(tx.description) + ", " + std::to_string(tx.amount) + ", " +
        (tx.balance ? std::to_string(*tx.balance) : "NULL") + ", " + quoted(tx.category) + ", " +
        quoted(tx.rule) + ", " + quoted(tx.uuid) + ", " + quoted(tx.kind) + ", " +
        quoted(tx.row_type) + ")");
  }
  struct Derived {
    std::string id;
    std::string type;
    std::string category = "Cat";
    std::string description = "Desc";
    // Inserted unquoted, so it must be a valid SQL number literal.
    std::string amount = "0";  // SQL literal
    std::string month = "2024-01";
    bool emergency = false;
    std::optional<std::string> goal;
    std::optional<std::string> account;
  };
  // `table` is networth, income or expenses; income and expense ids must be transaction ids.
  void add_derived(const std::string& table, const Derived& row) {
    std::string columns = "id, type, category, description, amount, monthYear";
    std::string values = quoted(row.id) + ", " + quoted(row.type) + ", " + quoted(row.category) +
                         ", " + quoted(row.description) + ", " + row.amount + ", " +
                         quoted(row.month);
    // Only networth gets the extra columns, with emergency written as 1 or 0.
    if (table == "networth") {
      columns += ", isEmergencyFund, goal, account";
      values += std::string(", ") + (row.emergency ? "1" : "0") + ", " + quoted(row.goal) + ", " +
                quoted(row.account);
    }
    sql("INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")");
  }

  std::filesystem::path data_file(const std::string& name) const { return data_folder() / name; }
  void put_data(const std::string& name, std::string_view content) {
    put_file(data_folder() / name, content);
  }
  std::string read_data(const std::string& name) const {
    auto read = fs::read_file(data_folder() / name);
    // A missing or unreadable file reads as "<missing>", so file lists can be compared even when a
    // file is absent.
    return read.ok() ? *read : "<missing>";
  }

  // Declared before store_ because members are built in declaration order and store_'s constructor
  // uses dir_'s path.
  TempDir dir_;
  config::SharedStore store_;
  Locks locks_;
  std::optional<store::Connection> db_;
};

}  // namespace odk::testing
