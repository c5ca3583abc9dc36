/*
 * Tests display_amount and row_page, which returns one window of a table's rows in the same order
 * as the full rows() list. Alongside the rows it returns the count after filters (listed), the
 * count before them (total), the months and account sources for pickers, and per-month figures.
 * The fixture adds five income rows over three statements and three months. A statement named
 * "Main - First Bank - jan.pdf" with account field 1111 lists as "First Bank|1111", one without
 * the field as "Second Bank|", and manual-items.yaml as "manual".
 */
#include "ledger/row_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

TEST(LedgerDisplayAmount, GroupsAsTheInterfaceShowsAmounts) {
  struct Case {
    double amount;
    bool indian;
    const char* shown;
  };
  // Indian grouping keeps the last three digits and then groups in pairs. Rounding to cents can
  // carry, so 999.999 shows as 1,000.00.
  const Case cases[] = {
      {1234567.5, true, "12,34,567.50"},
      {1234567.5, false, "1,234,567.50"},
      {-250, true, "-250.00"},
      {999.999, true, "1,000.00"},
      {100000, true, "1,00,000.00"},
      {100000, false, "100,000.00"},
      {0, true, "0.00"},
      {12.3, false, "12.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(display_amount(c.amount, c.indian), c.shown);
  }
}

class LedgerRowPages : public testing::LedgerFixture {
 protected:
  // Two banks' statements and a manual-items statement, with income rows in three months.
  void SetUp() override {
    add_statement(1, "Main - First Bank - jan.pdf");
    add_field(1, "account", "1111");
    add_statement(2, "Main - Second Bank - feb.pdf");
    add_statement(3, "manual-items.yaml");
    const struct {
      int64_t statement;
      const char* id;
      const char* date;
      const char* text;
      double amount;
      // Rows leave this at "active" unless they give a type, as e does.
      const char* type = "active";
    } rows[] = {
        {1, "a", "2024-01-05", "SALARY JAN", 1000},
        {1, "b", "2024-02-05", "SALARY FEB", 1000},
        {2, "c", "2024-02-07", "Café interest", 12.5},
        {2, "d", "2024-03-01", "REFUND", 250},
        {3, "e", "2024-02-01", "Rent in", 15000, "passive"},
    };
    for (const auto& r : rows) {
      add_tx({.statement = r.statement,
              .uuid = r.id,
              .date = r.date,
              .description = r.text,
              .amount = r.amount,
              .kind = "income"});
      // The derived id equals the transaction's uuid, which is how a derived row is tied to its
      // transaction.
      add_derived("income", {.id = r.id,
                             .type = r.type,
                             .description = r.text,
                             .amount = std::to_string(r.amount),
                             .month = std::string(r.date).substr(0, 7)});
    }
  }

  // A null table selects the ignored transactions, as the net worth test shows. On failure an
  // empty page is returned after the failure is recorded.
  RowPage page(const RowQuery& query, std::optional<Table> table = Table::kIncome) {
    auto out = row_page(db(), table, query);
    EXPECT_TRUE(out.ok()) << out.error().display();
    return out.ok() ? *out : RowPage{};
  }
  static std::vector<std::string> ids(const RowPage& p) {
    std::vector<std::string> out;
    for (const OdkRow& r : p.rows) out.push_back(r.source_id);
    return out;
  }
};

TEST_F(LedgerRowPages, ListsThePeriodsRowsInTheOrderOfTheWholeList) {
  // The whole list, newest month first; a page is a window of it.
  const auto listed = rows(db(), Table::kIncome);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> whole;
  for (const OdkRow& r : *listed) whole.push_back(r.source_id);
  ASSERT_EQ(whole.size(), 5u);

  const RowPage all = page({.limit = 100});
  EXPECT_EQ(ids(all), whole);
  EXPECT_EQ(all.listed, 5);
  EXPECT_EQ(all.total, 5);
  EXPECT_EQ(all.months, (std::vector<std::string>{"2024-03", "2024-02", "2024-01"}));
  EXPECT_EQ(all.sources, (std::vector<std::string>{"First Bank|1111", "Second Bank|", "manual"}));

  // February's three rows are whole[1] to whole[3], so offset 1 with limit 2 gives whole[2] and
  // whole[3]. total stays 5 because it ignores the filters.
  const RowPage feb = page({.from = "2024-02", .to = "2024-02", .offset = 1, .limit = 2});
  EXPECT_EQ(feb.listed, 3);
  EXPECT_EQ(ids(feb), std::vector<std::string>(whole.begin() + 2, whole.begin() + 4));
  EXPECT_EQ(feb.total, 5);

  // Whole rows as the full list gives them, sources and their months included.
  const RowPage one = page({.account = "Second Bank|", .from = "2024-03", .to = "2024-03"});
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(json::dump(Json(one.rows[0])), json::dump(Json(rows(db(), Table::kIncome)->at(0))));
  EXPECT_EQ(one.rows[0].source->month, "2024-03");
}

TEST_F(LedgerRowPages, FiguresAreTheChosenAccountsMonths) {
  // Limit 0 returns no rows but still counts and figures. First Bank has a in January and b in
  // February, and months come newest first.
  const RowPage first = page({.account = "First Bank|1111", .limit = 0});
  EXPECT_TRUE(first.rows.empty());
  EXPECT_EQ(first.listed, 2);
  ASSERT_EQ(first.by_month.size(), 2u);
  EXPECT_EQ(first.by_month[0].month, "2024-02");
  EXPECT_EQ(first.by_month[0].rows, 1);
  EXPECT_DOUBLE_EQ(first.by_month[0].amount, 1000);
  // The other keys and months stay listed, for the account list and the period stepper.
  EXPECT_EQ(first.months.size(), 3u);
  EXPECT_EQ(first.sources.size(), 3u);
  // An unknown account matches nothing rather than failing.
  const RowPage gone = page({.account = "Closed Bank|"});
  EXPECT_EQ(gone.listed, 0);
  EXPECT_TRUE(gone.rows.empty());
}

TEST_F(LedgerRowPages, SearchCoversEveryMonthAndTheShownTexts) {
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  };
  // A search ignores the January period and covers every month. The "income" case shows the order:
  // newest month first, and within February by date descending (c, b, e).
  const Case cases[] = {
      {"salary", {"b", "a"}},                 // description, any case, every month
      {"CAFÉ", {"c"}},                        // beyond ASCII
      {"15,000.00", {"e"}},                   // the amount as shown
      {"12.5", {"c"}},                        // the amount as a plain number
      {"second bank", {"d", "c"}},            // the bank
      {"1111", {"b", "a"}},                   // the account
      {"income", {"d", "c", "b", "e", "a"}},  // the kind label
      {"  passive ", {"e"}},                  // the type label, trimmed
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    const RowPage p = page({.from = "2024-01", .to = "2024-01", .search = c.search});
    EXPECT_EQ(ids(p), c.ids);
    EXPECT_EQ(p.listed, static_cast<int64_t>(c.ids.size()));
  }
  // The search matches all five rows, so offset 3 leaves the last two.
  const RowPage window = page({.search = "income", .offset = 3, .limit = 5});
  EXPECT_EQ(ids(window), (std::vector<std::string>{"e", "a"}));
  EXPECT_EQ(window.listed, 5);
  // With international grouping, 1000 shows as 1,000.00 and matches a and b.
  EXPECT_EQ(page({.search = "1,000.00", .indian_grouping = false}).listed, 2);
}

TEST_F(LedgerRowPages, NetWorthFiguresAndIgnoredRows) {
  add_tx({.statement = 1, .uuid = "n1", .date = "2024-02-28", .kind = "asset"});
  add_derived(
      "networth",
      {.id = "n1", .type = "asset", .amount = "500", .month = "2024-02", .emergency = true});
  // n2 has no transaction with its id, so it falls under the "other" source.
  add_derived("networth", {.id = "n2", .type = "liability", .amount = "120", .month = "2024-02"});
  const RowPage worth = page({}, Table::kNetworth);
  ASSERT_EQ(worth.by_month.size(), 1u);
  EXPECT_DOUBLE_EQ(worth.by_month[0].assets, 500);
  EXPECT_DOUBLE_EQ(worth.by_month[0].liabilities, 120);
  EXPECT_DOUBLE_EQ(worth.by_month[0].emergency_fund, 500);
  // A row without a transaction is listed under "other".
  EXPECT_EQ(worth.sources,
            (std::vector<std::string>{"First Bank|1111", "Second Bank|", "manual", "other"}));
  EXPECT_EQ(ids(page({.account = "other"}, Table::kNetworth)), std::vector<std::string>{"n2"});

  add_tx({.statement = 2,
          .uuid = "i1",
          .date = "2024-03-02",
          .description = "self transfer",
          .amount = -40,
          .kind = "ignore"});
  add_tx({.statement = 2,
          .uuid = "i2",
          .date = "2024-02-02",
          .kind = "ignore",
          .row_type = "balance",
          .balance = 900});
  // The null table lists transactions of kind "ignore". A negative amount shows the type "Money
  // out", and total counts both ignored rows.
  const RowPage ignored_page = page({.from = "2024-03", .to = "2024-03"}, std::nullopt);
  ASSERT_EQ(ignored_page.rows.size(), 1u);
  EXPECT_EQ(ignored_page.rows[0].type, "Money out");
  EXPECT_EQ(ignored_page.total, 2);
  EXPECT_EQ(ignored_page.months, (std::vector<std::string>{"2024-03", "2024-02"}));
  // The balance row's amount is its balance, 900, and searching "balance" finds it.
  const RowPage balance = page({.search = "balance"}, std::nullopt);
  ASSERT_EQ(balance.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(balance.rows[0].amount, 900);
}

TEST_F(LedgerRowPages, ReadsItsQueryFromJson) {
  // numberFormat "intl" turns Indian grouping off.
  auto query = row_query_from_json(*json::parse(
      R"({"account":"manual","from":"2024-01","to":"2024-02","search":"x","numberFormat":"intl","offset":200,"limit":50})"));
  ASSERT_TRUE(query.ok()) << query.error().display();
  EXPECT_EQ(query->account, "manual");
  EXPECT_EQ(query->to, "2024-02");
  EXPECT_FALSE(query->indian_grouping);
  EXPECT_EQ(query->offset, 200);
  EXPECT_EQ(query->limit, 50);
  // Without a limit the page size is 200, and a non-number limit is an error.
  EXPECT_EQ(row_query_from_json(*json::parse("{}"))->limit, 200);
  EXPECT_FALSE(row_query_from_json(*json::parse(R"({"limit":"many"})")).ok());
}

class LedgerRowPagesCommand : public testing::LedgerFixture {};

TEST_F(LedgerRowPagesCommand, WithoutADatabaseAnswersAnEmptyPage) {
  // With no database file, the command answers an empty page without creating the file.
  auto out = data_row_page(store_, Table::kIncome, {});
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out->total, 0);
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

}  // namespace
}  // namespace odk::ledger
