/*
 * Tests the rows the ledger derives from its database. `type_label` maps store words to labels,
 * `bank_of` takes the bank from a saved statement file name, and `table_from_json` reads the three
 * table words. `rows`, `sources` and `ignored` read a database that the `LedgerFixture` helpers
 * fill with statements, transactions, statement fields and derived rows. `data_rows` and
 * `ignored_rows` are the command forms: they work from the store and must not create a database.
 */
#include "ledger/derived_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/ledger_values.h"
#include "ledger_fixture.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

// Records a failed read as a test failure but still returns an empty list, so the size assertions
// that follow fail rather than reading an error value.
class LedgerStoreRows : public testing::LedgerFixture {
 protected:
  std::vector<OdkRow> read(Table table) {
    auto out = rows(db(), table);
    EXPECT_TRUE(out.ok()) << out.error().display();
    return out.ok() ? *out : std::vector<OdkRow>{};
  }
};

// Only the exact lowercase store words are mapped. Anything else, including "Asset" and the empty
// string, is returned unchanged.
TEST(LedgerTypeLabel, MapsExactStoreWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"asset", "Asset"},
      {"liability", "Liability"},
      {"active", "Active Income"},
      {"passive", "Passive Income"},
      {"essential", "Essential"},
      {"non-essential", "Non Essential"},
      {"Asset", "Asset"},
      {"transfer", "transfer"},
      {"", ""},
  };
  for (const auto& [word, label] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(type_label(word), label);
  }
}

// The bank is the field between the first and second " - ". With fewer than two separators there
// is none. An empty field gives "", extra fields are ignored, and only the separator's single
// spaces are stripped, so "a -  b  - c" gives " b ".
TEST(LedgerBankOf, TakesTheSenderLabelOfSavedFileNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Main - First Bank - march.pdf", "First Bank"},
      {"Main - march.pdf", std::nullopt},
      {"march.pdf", std::nullopt},
      {"Main -  - x.pdf", ""},
      {"a - b - c - d.pdf", "b"},
      {"a -  b  - c", " b "},
  };
  for (const auto& [name, bank] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bank_of(name), bank);
  }
}

// Only the singular "expense" is accepted; the error lists the three words in a fixed order.
TEST(LedgerTable, ReadsItsThreeWords) {
  EXPECT_EQ(*table_from_json(Json("expense")), Table::kExpense);
  auto bad = table_from_json(Json("expenses"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(),
            "unknown variant `expenses`, expected one of `networth`, `income`, `expense`");
}

// Three networth rows span two months. Rows come newest month first, and within a month an asset
// comes before a liability. "tx-1b" matches no transaction id, so it has no source. "tx-1" links
// to its transaction and statement. The source month is 2024-02, the latest month among the
// statement's transactions (2024-01-03 and 2024-02-03). The bank comes from the file name, and the
// row id is `odk_id` of the source id.
TEST_F(LedgerStoreRows, NetworthRowsCarryLabelsIdsAndSources) {
  add_statement(1, "Main - First Bank - jan.pdf");
  add_tx({.statement = 1,
          .uuid = "tx-1",
          .date = "2024-02-03",
          .description = "Deposit text",
          .amount = 100,
          .kind = "asset",
          .rule = "savings rule"});
  add_tx({.statement = 1, .uuid = "tx-0", .date = "2024-01-03"});
  add_derived("networth", {.id = "tx-1", .type = "liability", .amount = "50", .month = "2024-02"});
  add_derived("networth", {.id = "tx-1b",
                           .type = "asset",
                           .category = "B",
                           .amount = "12.25",
                           .month = "2024-02",
                           .emergency = true,
                           .goal = "House",
                           .account = "Savings"});
  add_derived("networth", {.id = "old", .type = "asset", .amount = "1", .month = "2023-12"});

  const std::vector<OdkRow> out = read(Table::kNetworth);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].source_id, "tx-1b");  // asset before liability within a month
  EXPECT_EQ(out[0].type, "Asset");
  EXPECT_EQ(out[0].amount, 12.25);
  EXPECT_TRUE(out[0].is_emergency_fund);
  EXPECT_EQ(out[0].goal, "House");
  EXPECT_EQ(out[0].account, "Savings");
  EXPECT_FALSE(out[0].source.has_value());
  EXPECT_EQ(out[1].source_id, "tx-1");
  EXPECT_EQ(out[1].type, "Liability");
  EXPECT_EQ(out[1].id, odk_id("tx-1"));
  EXPECT_EQ(out[2].month_year, "2023-12");

  ASSERT_TRUE(out[1].source.has_value());
  EXPECT_EQ(
      json::dump(Json(out[1])),
      R"({"id":)" + std::to_string(odk_id("tx-1")) +
          R"(,"sourceId":"tx-1","type":"Liability","category":"Cat","description":"Desc",)"
          R"("amount":50.0,"monthYear":"2024-02","isEmergencyFund":false,"goal":null,)"
          R"("account":null,"source":{"statementId":1,"fileName":"Main - First Bank - jan.pdf",)"
          R"("rule":"savings rule","text":"Deposit text","bank":"First Bank","month":"2024-02",)"
          R"("account":null,"date":"2024-02-03"}})");
}

// Even when the derived rows set nothing, income and expense rows report no emergency fund, goal
// or account. The source has no bank because "x.pdf" holds no " - ".
TEST_F(LedgerStoreRows, IncomeAndExpenseRowsHaveNoFundGoalOrAccount) {
  add_statement(1, "x.pdf");
  add_tx({.uuid = "a", .amount = 10});
  add_tx({.uuid = "b", .amount = -5});
  add_derived("income", {.id = "a", .type = "passive", .amount = "10"});
  add_derived("expenses", {.id = "b", .type = "non-essential", .amount = "5"});
  const auto income = read(Table::kIncome);
  ASSERT_EQ(income.size(), 1u);
  EXPECT_EQ(income[0].type, "Passive Income");
  EXPECT_FALSE(income[0].is_emergency_fund);
  EXPECT_FALSE(income[0].goal || income[0].account);
  ASSERT_TRUE(income[0].source.has_value());
  EXPECT_FALSE(income[0].source->bank.has_value());
  const auto expense = read(Table::kExpense);
  ASSERT_EQ(expense.size(), 1u);
  EXPECT_EQ(expense[0].type, "Non Essential");
}

// An exact account or card field name wins over looser names such as "account_no", whatever the
// order they are added in. A blank exact value is skipped in favour of the next field. "account
// holder" is not taken as a number, and values are trimmed.
TEST_F(LedgerStoreRows, StatementAccountPrefersExactNamesAndSkipsBlanks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {"blank exact name skipped", {{"Account", "  "}, {"account number", "1234"}}, "1234"},
      {"exact name first", {{"card", "9876"}, {"account_no", "1111"}}, "9876"},
      {"holder is no number", {{"account holder", "Ann"}}, std::nullopt},
      {"trimmed value", {{"Card Number", " 55 "}}, "55"},
      {"no field", {}, std::nullopt},
  };
  // Statement ids run 1 to 5 in case order, and the second loop counts them again to find each
  // case's transaction "u<id>".
  int64_t id = 0;
  for (const Case& c : cases) {
    ++id;
    add_statement(id, "s" + std::to_string(id));
    for (const auto& [name, value] : c.fields) add_field(id, name, value);
    add_tx({.statement = id, .uuid = "u" + std::to_string(id)});
  }
  auto map = sources(db());
  ASSERT_TRUE(map.ok()) << map.error().display();
  id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(map->count("u" + std::to_string(id)), 1u);
    EXPECT_EQ(map->at("u" + std::to_string(id)).account, c.account);
  }
}

// Each source takes its statement's latest month (2024-03) but keeps its own transaction date. The
// transaction without a uuid gets no entry, so only two remain.
TEST_F(LedgerStoreRows, SourcesTakeTheStatementsLatestMonthAndSkipRowsWithoutId) {
  add_statement(1, "a");
  add_tx({.statement = 1, .uuid = "early", .date = "2024-01-31"});
  add_tx({.statement = 1, .uuid = "late", .date = "2024-03-01"});
  add_statement(2, "b");
  add_tx({.statement = 2, .uuid = std::nullopt, .date = "2024-05-01"});
  auto map = sources(db());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("early").month, "2024-03");
  EXPECT_EQ(map->at("early").date, "2024-01-31");
}

// Only transactions of kind "ignore" that have a uuid are listed: four here. A zero or positive
// amount is "Money in" and a negative one "Money out". A balance row is "Balance" with its balance
// as the amount, or 0 when it has none. A missing category reads as "". Order in this case: newest
// date first, and "zero" before "out" on the shared date.
TEST_F(LedgerStoreRows, IgnoredRowsAreTypedBySignAndBalance) {
  add_statement(1, "A - B - c.pdf");
  add_tx(
      {.uuid = "out", .date = "2024-02-01", .description = "b", .amount = -250, .kind = "ignore"});
  add_tx({.uuid = "zero",
          .date = "2024-02-01",
          .description = "a",
          .amount = 0,
          .kind = "ignore",
          .category = "Moves"});
  add_tx({.uuid = "bal", .date = "2024-01-01", .kind = "ignore", .row_type = "balance"});
  add_tx({.uuid = "bal2",
          .date = "2023-12-01",
          .amount = 3,
          .kind = "ignore",
          .row_type = "balance",
          .balance = 900.5});
  add_tx({.uuid = "kept", .amount = 1, .kind = "income"});
  add_tx({.uuid = std::nullopt, .amount = 1, .kind = "ignore"});
  auto out = ignored(db());
  ASSERT_TRUE(out.ok()) << out.error().display();
  ASSERT_EQ(out->size(), 4u);
  const auto& r = *out;
  EXPECT_EQ(r[0].source_id, "zero");
  EXPECT_EQ(r[0].type, "Money in");
  EXPECT_EQ(r[0].category, "Moves");
  EXPECT_EQ(r[1].type, "Money out");
  EXPECT_EQ(r[1].amount, -250);
  EXPECT_EQ(r[1].category, "");
  EXPECT_EQ(r[1].month_year, "2024-02");
  EXPECT_EQ(r[2].type, "Balance");
  EXPECT_EQ(r[2].amount, 0);
  EXPECT_EQ(r[3].amount, 900.5);
  EXPECT_EQ(r[1].source->bank, "B");
  EXPECT_EQ(r[1].id, odk_id("out"));
}

// Without a database, both commands answer empty lists, and the database's folder is never
// created.
TEST_F(LedgerStoreRows, CommandsWithoutDatabaseAnswerNothingAndCreateNothing) {
  auto data = data_rows(store_, Table::kIncome);
  ASSERT_TRUE(data.ok());
  EXPECT_TRUE(data->empty());
  auto ignored_list = ignored_rows(store_);
  ASSERT_TRUE(ignored_list.ok());
  EXPECT_TRUE(ignored_list->empty());
  EXPECT_FALSE(std::filesystem::exists(db_path().parent_path()));
}

// The blob X'41' in a text column makes the read fail. The rfind at position 0 checks that the
// message starts with "database: ".
TEST_F(LedgerStoreRows, CommandsReadTheStoreAndWordDatabaseErrors) {
  add_statement(1, "x");
  add_tx({.uuid = "a", .amount = 10, .kind = "ignore"});
  add_derived("networth", {.id = "n", .type = "asset"});
  EXPECT_EQ(data_rows(store_, Table::kNetworth)->size(), 1u);
  EXPECT_EQ(ignored_rows(store_)->size(), 1u);
  // A blob where the ledger expects text.
  sql("UPDATE networth SET category = X'41'");
  auto failed = data_rows(store_, Table::kNetworth);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("database: ", 0), 0u) << failed.error().display();
}

}  // namespace
}  // namespace odk::ledger
