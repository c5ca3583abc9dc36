/*
 * Tests the value helpers. odk_id maps a key to a stable id inside a fixed range below 2^53,
 * keeping ids exact as doubles, and is_own_id recognises that range in cell text. amount_text
 * rounds to cents and prints the shortest plain digits. cents rounds halves away from zero and
 * clamps to the int64 range. parse_number accepts only plain decimal text.
 */
#include "ledger/ledger_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace odk::ledger {
namespace {

TEST(LedgerValues, OwnIdsAreStableInRangeAndKeyed) {
  const int64_t id = odk_id("0b3b-row");
  EXPECT_EQ(id, odk_id("0b3b-row"));
  EXPECT_GE(id, kOwnIdBase);
  EXPECT_LT(id, kOwnIdBase + kOwnIdSpan);
  EXPECT_LT(kOwnIdBase + kOwnIdSpan, int64_t{1} << 53);
  // The key prefix changes the id, so equal names under different prefixes do not collide.
  EXPECT_NE(odk_id("goal:savings"), odk_id("account:savings"));
  EXPECT_TRUE(is_own_id(std::to_string(id)));
}

TEST(LedgerValues, RecognisesOwnIds) {
  const std::string id = std::to_string(odk_id("x"));
  struct Case {
    std::string cell;
    bool own;
  };
  // Surrounding whitespace, a plus sign and leading zeros are accepted. The range includes
  // kOwnIdBase and excludes kOwnIdBase + kOwnIdSpan, and a minus sign, decimals and digits past
  // int64 are rejected.
  const Case cases[] = {
      {id, true},
      {"  " + id + "\t", true},
      {"+" + id, true},
      {"000" + id, true},
      {std::to_string(kOwnIdBase), true},
      {std::to_string(kOwnIdBase - 1), false},
      {std::to_string(kOwnIdBase + kOwnIdSpan), false},
      {"-" + id, false},
      {"+", false},
      {"-", false},
      {"", false},
      {"12a", false},
      {id + ".0", false},
      {"99999999999999999999", false},
      {"42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(is_own_id(c.cell), c.own);
  }
}

TEST(LedgerValues, AmountTextIsRoundedShortestAndPlain) {
  struct Case {
    double value;
    const char* text;
  };
  // No exponent is used even for 1e20, negative zero keeps its sign, and 0.1 + 0.2 prints as 0.3.
  const Case cases[] = {
      {12.5, "12.5"},      {100, "100"},
      {-3.07, "-3.07"},    {12.345, "12.35"},
      {-12.345, "-12.35"}, {0.005, "0.01"},
      {-0.0, "-0"},        {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.3"},  {1234567.891, "1234567.89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(amount_text(c.value), c.text);
  }
}

TEST(LedgerValues, CentsRoundHalvesAwayAndClamp) {
  EXPECT_EQ(cents(12.5), 1250);
  // -0.125 is -12.5 cents, which rounds away from zero to -13. NaN gives 0, and out-of-range
  // values clamp to the int64 limits.
  EXPECT_EQ(cents(-0.125), -13);
  EXPECT_EQ(cents(std::nan("")), 0);
  EXPECT_EQ(cents(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(cents(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(LedgerValues, ParsesNumberCells) {
  EXPECT_EQ(parse_number(" 12.50 "), 12.5);
  EXPECT_EQ(parse_number("+3"), 3);
  EXPECT_EQ(parse_number("-1e2"), -100);
  EXPECT_EQ(parse_number(".5"), 0.5);
  // Decimal commas, inf and nan, doubled signs and inner spaces are all rejected.
  for (const char* bad : {"", " ", "12,5", "1.2.3", "abc", "inf", "nan", "+-1", "12 3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_number(bad).has_value());
  }
}

}  // namespace
}  // namespace odk::ledger
