/*
 * Tests the reader and month expansion for manual items. parse turns YAML text into either a list
 * of Item or a list of Problems. A reading error always comes back as one problem with its line
 * and column. Validation gives one message per fault, tagged with the item's 1-based index and
 * trimmed name, in file order. months expands one Item into a dated amount per month up to an
 * inclusive limit, following its changes. is_month_key and hash_of, which gives an item's
 * identity, are checked on their own.
 */
#include "manual/manual_items.h"

#include <gtest/gtest.h>

#include <cmath>

namespace odk::manual {
namespace {

// Returns the items of a text that must parse. If parse gives Problems instead, it records a
// non-fatal failure showing them and returns an empty list, so the test goes on and its size check
// fails where the reader can see it.
std::vector<Item> items_of(std::string_view text) {
  Parsed parsed = parse(text);
  if (auto* problems = std::get_if<Problems>(&parsed)) {
    ADD_FAILURE() << ::testing::PrintToString(*problems);
    return {};
  }
  return std::get<std::vector<Item>>(parsed);
}

// Returns the problems of a text, or an empty list when it parsed. A case that expects a clean
// file can therefore compare against an empty Problems.
Problems problems_of(std::string_view text) {
  Parsed parsed = parse(text);
  if (auto* problems = std::get_if<Problems>(&parsed)) return *problems;
  return {};
}

// One item written on one line from the given keys, inside a file of one item.
std::string one_item(std::string_view keys) { return "items:\n  - {" + std::string(keys) + "}\n"; }

constexpr std::string_view kAsset =
    "name: Chit, kind: asset, category: Chit fund, start: 2026-04, amount: 1";

// Builds an asset named Savings directly, without parse, so month tests set start, amount,
// increment, changes and end exactly. Every other field keeps its Item default.
Item item(std::string start, double amount, double increment, std::vector<Change> changes = {},
          std::optional<std::string> end = std::nullopt) {
  Item out;
  out.name = "Savings";
  out.kind = rules::Kind::kAsset;
  out.category = "Savings";
  out.start = std::move(start);
  out.end = std::move(end);
  out.amount = amount;
  out.increment = increment;
  out.changes = std::move(changes);
  return out;
}

TEST(ManualItems, FilesWithoutItems) {
  // An empty text, a comment only, an empty list, a null items value ("items:" alone) and a null
  // document all read as no items rather than as a problem.
  for (const char* text : {"", "# only a comment\n\n", "items: []\n", "items:\n", "~\n"}) {
    SCOPED_TRACE(text);
    Parsed parsed = parse(text);
    // On failure, prints the problems that came back instead of items.
    ASSERT_TRUE(std::holds_alternative<std::vector<Item>>(parsed))
        << ::testing::PrintToString(std::get<Problems>(parsed));
    EXPECT_TRUE(std::get<std::vector<Item>>(parsed).empty());
  }
}

// The reader keeps values as written: the name keeps its surrounding blanks and type is not
// checked here. An explicit null (~) reads as absent, for type and changes and for a change's
// amount. A missing increment reads as 0.
TEST(ManualItems, ReadsEveryKeyAsWritten) {
  auto items = items_of(
      "items:\n"
      "  - name: ' House rent '\n"
      "    kind: income\n"
      "    type: passive\n"
      "    category: Rent\n"
      "    subcategory: Flat 2\n"
      "    start: 2026-01\n"
      "    end: 2027-12\n"
      "    amount: 15000\n"
      "    increment: -2.5\n"
      "    changes:\n"
      "      - {from: 2027-01, amount: 16000}\n"
      "      - {from: 2027-06, increment: 1, amount: ~}\n"
      "  - {name: Loan, kind: liability, category: Loan, start: 2026-02, amount: 900,\n"
      "     type: ~, changes: ~}\n");
  ASSERT_EQ(items.size(), 2u);
  const Item& rent = items[0];
  EXPECT_EQ(rent.name, " House rent ");
  EXPECT_EQ(rent.kind, rules::Kind::kIncome);
  EXPECT_EQ(rent.type, "passive");
  EXPECT_EQ(rent.category, "Rent");
  EXPECT_EQ(rent.subcategory, "Flat 2");
  EXPECT_EQ(rent.start, "2026-01");
  EXPECT_EQ(rent.end, "2027-12");
  EXPECT_EQ(rent.amount, 15000);
  EXPECT_EQ(rent.increment, -2.5);
  // A Change is compared as {from, amount, increment}, so the second change has no amount and an
  // increment of 1.
  EXPECT_EQ(rent.changes,
            (std::vector<Change>{{"2027-01", 16000, std::nullopt}, {"2027-06", std::nullopt, 1}}));
  const Item& loan = items[1];
  EXPECT_EQ(loan.kind, rules::Kind::kLiability);
  EXPECT_EQ(loan.type, std::nullopt);
  EXPECT_EQ(loan.subcategory, std::nullopt);
  EXPECT_EQ(loan.end, std::nullopt);
  EXPECT_EQ(loan.increment, 0);
  EXPECT_TRUE(loan.changes.empty());
}

TEST(ManualItems, ReadingErrorsAreTheOneProblem) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"misspelt root key", "item: []\n",
       "unknown field `item`, expected one of items at line 1 column 1"},
      {"unknown item key", one_item(std::string(kAsset) + ", colour: red"),
       "unknown field `colour`, expected one of name, kind, type, category, subcategory, start, "
       "end, amount, increment, changes at line 2 column 79"},
      {"unknown change key", one_item(std::string(kAsset) + ", changes: [{from: 2026-05, by: 2}]"),
       "unknown field `by`, expected one of from, amount, increment at line 2 column 105"},
      {"name twice", "items:\n  - name: A\n    name: B\n",
       "duplicate key `name` at line 3 column 5"},
      {"missing amount", one_item("name: A, kind: asset, category: C, start: 2026-04"),
       "missing field `amount` at line 2 column 5"},
      {"first missing key in declaration order", one_item("amount: 1, start: 2026-04"),
       "missing field `name` at line 2 column 5"},
      {"change without from", one_item(std::string(kAsset) + ", changes: [{amount: 2}]"),
       "missing field `from` at line 2 column 89"},
      {"kind in capitals",
       one_item("name: A, kind: Income, category: C, start: 2026-04, amount: 1"),
       "unknown variant `Income`, expected one of income, expense, asset, liability, ignore at "
       "line 2 column 21"},
      {"amount a word", one_item("name: A, kind: asset, category: C, start: 2026-04, amount: lots"),
       "invalid type: string \"lots\", expected f64 at line 2 column 65"},
      {"bare null item", "items:\n  -\n", "missing field `name` at line 3 column 1"},
      {"items not a list", "items: {name: A}\n",
       "invalid type: map, expected a sequence at line 1 column 8"},
      {"item not a mapping", "items: [Rent]\n",
       "invalid type: string \"Rent\", expected struct Item at line 1 column 9"},
      {"second document", "items: []\n---\nitems: []\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problems problems = problems_of(c.text);
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    // An empty expected message means only the position is checked, since the wording for a second
    // document is not fixed.
    if (!c.message.empty())
      EXPECT_EQ(problems[0], c.message);
    else
      EXPECT_NE(problems[0].find(" at line 2 column"), std::string::npos) << problems[0];
  }
}

// Validation runs after a successful read. Type is compared after trimming but with case kept. A
// blank type is allowed for an asset. The kind ignore is refused. An end equal to its start is
// allowed. A malformed start skips the end-before-start check. NaN and infinite values are
// refused. The same name after trimming and lower-casing is flagged on the later item, items[2]. A
// blank name drops the parentheses from its own message only.
TEST(ManualItems, ValidationMessages) {
  struct Case {
    const char* name;
    std::string text;
    Problems problems;
  } cases[] = {
      {"same name after trimming and lower-casing",
       "items:\n"
       "  - {name: Rent, kind: income, type: active, category: R, start: 2026-01, amount: 1}\n"
       "  - {name: ' rent ', kind: income, type: active, category: R, start: 2026-01, amount: 1}\n",
       {"items[2] (rent): the name is used twice; each item needs its own"}},
      {"blank name",
       one_item("name: '  ', kind: asset, category: C, start: 2026-01, amount: 1"),
       {"items[1]: name is required"}},
      {"income without type",
       one_item("name: A, kind: income, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: active or passive for income"}},
      {"income with blank type",
       one_item("name: A, kind: income, type: ' ', category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: active or passive for income"}},
      {"income type in capitals",
       one_item("name: A, kind: income, type: Active, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: active or passive for income"}},
      {"income type with blanks around",
       one_item("name: A, kind: income, type: ' passive ', category: C, start: 2026-01, amount: 1"),
       {}},
      {"expense type misspelt",
       one_item(
           "name: A, kind: expense, type: nonessential, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: essential or non-essential for expenses"}},
      {"asset with a type",
       one_item("name: A, kind: asset, type: passive, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: not used for asset; remove it"}},
      {"liability with a type",
       one_item("name: A, kind: liability, type: x, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).type: not used for liability; remove it"}},
      {"asset with a blank type",
       one_item("name: A, kind: asset, type: '   ', category: C, start: 2026-01, amount: 1"),
       {}},
      {"ignore",
       one_item("name: A, kind: ignore, type: x, category: C, start: 2026-01, amount: 1"),
       {"items[1] (A).kind: asset, liability, income or expense"}},
      {"blank category",
       one_item("name: A, kind: asset, category: ' ', start: 2026-01, amount: 1"),
       {"items[1] (A).category is required"}},
      {"end before start",
       one_item("name: A, kind: asset, category: C, start: 2026-05, end: 2026-04, amount: 1"),
       {"items[1] (A).end is before start"}},
      {"end equal to start",
       one_item("name: A, kind: asset, category: C, start: 2026-05, end: 2026-05, amount: 1"),
       {}},
      {"bad end",
       one_item("name: A, kind: asset, category: C, start: 2026-05, end: 2026, amount: 1"),
       {"items[1] (A).end: a month like 2028-03"}},
      {"bad start with an earlier end",
       one_item("name: A, kind: asset, category: C, start: 2026-13, end: 2026-01, amount: 1"),
       {"items[1] (A).start: a month like 2026-04"}},
      {"change with only from",
       one_item(std::string(kAsset) + ", changes: [{from: 2026-05}]"),
       {"items[1] (Chit).changes[1]: give a new amount and/or increment"}},
      {"change with a bad from and no values",
       one_item(std::string(kAsset) + ", changes: [{from: 2026-05, amount: 2}, {from: May}]"),
       {"items[1] (Chit).changes[2].from: a month like 2027-04",
        "items[1] (Chit).changes[2]: give a new amount and/or increment"}},
      {"amount not a number",
       one_item("name: A, kind: asset, category: C, start: 2026-01, amount: .nan"),
       {"items[1] (A): amount and increment must be numbers"}},
      {"both not finite",
       one_item(
           "name: A, kind: asset, category: C, start: 2026-01, amount: .inf, increment: -.inf"),
       {"items[1] (A): amount and increment must be numbers"}},
      {"change value not finite",
       one_item(std::string(kAsset) + ", changes: [{from: 2026-05, increment: .inf}]"),
       {"items[1] (Chit).changes[1]: amount and increment must be numbers"}},
      {"every problem of an item, in order",
       one_item("name: ' ', kind: income, category: '', start: 2026-4, end: x, amount: .nan, "
                "changes: [{from: 2026}]"),
       {"items[1]: name is required", "items[1] ().type: active or passive for income",
        "items[1] ().category is required", "items[1] ().start: a month like 2026-04",
        "items[1] ().end: a month like 2028-03",
        "items[1] ().changes[1].from: a month like 2027-04",
        "items[1] ().changes[1]: give a new amount and/or increment",
        "items[1] (): amount and increment must be numbers"}},
      {"items in file order",
       "items:\n"
       "  - {name: A, kind: asset, category: '', start: 2026-01, amount: 1}\n"
       "  - {name: B, kind: asset, category: C, start: 2026-01, amount: 1}\n"
       "  - {name: C, kind: expense, category: C, start: 2026-01, amount: 1}\n",
       {"items[1] (A).category is required",
        "items[3] (C).type: essential or non-essential for expenses"}},
  };
  // The whole list is compared, so the count and the order of messages both matter; "every problem
  // of an item" fixes that order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problems_of(c.text), c.problems);
  }
}

TEST(ManualItems, StartMustBeAMonthKeyAsWritten) {
  // Start must be exactly four ASCII digits, a hyphen and a month from 01 to 12. A one-digit
  // month, a slash, a day suffix, a quoted leading blank and full-width digits all fail.
  for (const char* start : {"2026-4", "2026-13", "2026-00", "2026/04", "2026-04-01", "' 2026-04'",
                            "'２０２６-04'", "202a-04"}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(problems_of(one_item(
                  std::string("name: A, kind: asset, category: C, amount: 1, start: ") + start)),
              Problems{"items[1] (A).start: a month like 2026-04"});
  }
}

TEST(ManualItems, MonthKeys) {
  // The accepted years run from 0000 to 9999. Anything longer, shorter, with another separator or
  // with a trailing blank is refused.
  for (const char* key : {"2026-01", "2026-12", "0000-01", "9999-12"})
    EXPECT_TRUE(is_month_key(key)) << key;
  for (const char* key : {"", "2026-1", "2026-13", "2026-00", "2026_01", "20260-1", "2026-01 "})
    EXPECT_FALSE(is_month_key(key)) << key;
}

// Drops the month keys, so a case lists only the expected amounts.
std::vector<double> amounts(const std::vector<MonthAmount>& months) {
  std::vector<double> out;
  for (const auto& m : months) out.push_back(m.amount);
  return out;
}

// 2026-04 to 2027-05 inclusive is 14 months. The amount grows by 50 each month: 2027-03 is 11
// months on, so 200 + 11 × 50 = 750. From 2027-04 the increment is 60, and it applies in that
// month already: 750 + 60 = 810, then 870.
TEST(ManualItems, MonthsWithAnIncrementChange) {
  auto got = months(item("2026-04", 200, 50, {{"2027-04", std::nullopt, 60}}), "2027-05");
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], (MonthAmount{"2026-04", 200}));
  EXPECT_EQ(got[1], (MonthAmount{"2026-05", 250}));
  EXPECT_EQ(got[11], (MonthAmount{"2027-03", 750}));
  EXPECT_EQ(got[12], (MonthAmount{"2027-04", 810}));
  EXPECT_EQ(got[13], (MonthAmount{"2027-05", 870}));
}

// The start month shows the amount without the increment, so a change of increment there first
// shows next month (1000, 1050). A new amount replaces the running amount in its own month, and
// growth resumes after it (5000, 5100). Changes dated outside the shown months are ignored. Within
// one month, later values win but missing ones keep earlier values: amount 20 with increment 1
// gives 20, then 21. Each shown amount is rounded to cents while the running total is not: 1.004,
// 2.008 → 2.01, 3.012 → 3.01, 4.016 → 4.02.
TEST(ManualItems, MonthsFollowChanges) {
  struct Case {
    const char* name;
    Item item;
    const char* limit;
    std::vector<double> amounts;
  } cases[] = {
      {"new amount",
       item("2026-01", 1000, 100, {{"2026-03", 5000, std::nullopt}}),
       "2026-04",
       {1000, 1100, 5000, 5100}},
      {"increment change in the start month",
       item("2026-01", 1000, 0, {{"2026-01", std::nullopt, 50}}),
       "2026-02",
       {1000, 1050}},
      {"amount change in the start month",
       item("2026-01", 1000, 10, {{"2026-01", 7, std::nullopt}}),
       "2026-02",
       {7, 17}},
      {"change before the start",
       item("2026-03", 10, 1, {{"2026-01", 99, 99}}),
       "2026-04",
       {10, 11}},
      {"change after the last month",
       item("2026-03", 10, 1, {{"2026-05", 99, 99}}),
       "2026-04",
       {10, 11}},
      {"two changes in one month",
       item("2026-01", 0, 0, {{"2026-02", 10, 1}, {"2026-02", 20, std::nullopt}}),
       "2026-03",
       {0, 20, 21}},
      {"the last increment of a month wins",
       item("2026-01", 0, 5, {{"2026-02", std::nullopt, 1}, {"2026-02", std::nullopt, 2}}),
       "2026-03",
       {0, 2, 4}},
      {"negative increment", item("2026-01", 100, -40), "2026-04", {100, 60, 20, -20}},
      {"halves away from zero", item("2026-01", 10.125, 0), "2026-01", {10.13}},
      {"negative halves away from zero", item("2026-01", -10.125, 0), "2026-01", {-10.13}},
      {"the running amount is not rounded",
       item("2026-01", 1.004, 1.004),
       "2026-04",
       {1.0, 2.01, 3.01, 4.02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(amounts(months(c.item, c.limit)), c.amounts);
  }
}

// Months run from start to the earlier of end and the limit, both inclusive. A start after the
// limit gives none, and the sequence carries across December into the next year.
TEST(ManualItems, MonthRange) {
  struct Case {
    const char* name;
    Item item;
    const char* limit;
    std::vector<std::string> months;
  } cases[] = {
      {"end before the limit",
       item("2026-04", 1, 0, {}, "2026-06"),
       "2026-09",
       {"2026-04", "2026-05", "2026-06"}},
      {"no end", item("2026-07", 1, 0), "2026-09", {"2026-07", "2026-08", "2026-09"}},
      {"end after the limit",
       item("2026-08", 1, 0, {}, "2027-01"),
       "2026-09",
       {"2026-08", "2026-09"}},
      {"start after the limit", item("2026-10", 1, 0), "2026-09", {}},
      {"start equal to the limit", item("2026-09", 1, 0), "2026-09", {"2026-09"}},
      {"across a new year",
       item("2026-11", 1, 0),
       "2027-02",
       {"2026-11", "2026-12", "2027-01", "2027-02"}},
      {"the last month key", item("9999-11", 1, 0), "9999-12", {"9999-11", "9999-12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& m : months(c.item, c.limit)) got.push_back(m.month);
    EXPECT_EQ(got, c.months);
  }
}

TEST(ManualItems, MonthsEndAfterTheLastMonthKeyWhateverTheLimit) {
  // The month after 9999-12 would be "10000-01", which sorts before any limit of the year 9999.
  auto got = months(item("9999-11", 1, 0), "9999-99");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.back().month, "9999-12");
}

// The identity is "manual:" followed by the name with surrounding blanks removed, including a
// no-break space, a tab and an ideographic space. It is then lower-cased, non-ASCII letters such
// as É included. Every other field is left at its default.
TEST(ManualItems, IdentityIsTheTrimmedLowerCasedName) {
  Item salary;
  for (const char* name : {"Salary", "SALARY", "  salary\t", "\u00a0Salary\u3000"}) {
    SCOPED_TRACE(name);
    salary.name = name;
    EXPECT_EQ(hash_of(salary), "manual:salary");
  }
  salary.name = "\u00c9PARGNE";
  EXPECT_EQ(hash_of(salary), "manual:\u00e9pargne");
}

}  // namespace
}  // namespace odk::manual
