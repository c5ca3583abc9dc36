#include "store/counted_months.h"

#include <gtest/gtest.h>

namespace odk::store {
namespace {

TEST(StoreCountedMonth, ShiftsAndOddTexts) {
  struct Case {
    const char* date;
    int32_t shift;
    const char* month;
  } cases[] = {
      {"2024-12-31", 1, "2025-01"},  {"2024-01-05", -1, "2023-12"},
      {"2024-05-07", 0, "2024-05"},  {"2024-13-01", 1, "2024-13"},
      {"2024-00-01", -1, "2024-00"}, {"2024", 1, "2024"},
      {"0000-01-01", -1, "-001-12"}, {"2024/05/07", 1, "2024/05"},
      {"+024-05-01", 0, "0024-05"},  {"2024-0\xC3\xA9", 1, "2024-0\xC3\xA9"},
      {"2024-12-31", 0, "2024-12"},  {"2024-13-01", 0, "2024-13"},
      {"2024-10", 0, "2024-10"},     {"2024-1x-01", 0, "2024-1x"},
      {"0000-01-31", 0, "0000-01"},  {"0999-12-01", 1, "1000-01"},
      {"9999-12-01", 1, "10000-01"}, {"2024-05-01", 2147483647, "178958994-12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(counted_month(c.date, c.shift), c.month);
  }
}

TEST(StoreCountedMonths, FindsEveryIdAfterGrowingAndKeepsTheLaterMonth) {
  CountedMonths months;
  EXPECT_EQ(months.find("none"), std::nullopt);
  for (int i = 0; i < 5000; ++i) months.add("id-" + std::to_string(i), "2024-01");
  for (int i = 0; i < 5000; i += 7) months.add("id-" + std::to_string(i), "2023-12");
  months.add("", "empty id");
  EXPECT_EQ(months.size(), 5001u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(months.find("id-" + std::to_string(i)), i % 7 == 0 ? "2023-12" : "2024-01") << i;
  EXPECT_EQ(months.find(""), "empty id");
  EXPECT_EQ(months.find("id-5000"), std::nullopt);
  EXPECT_EQ(months.find("id-1 "), std::nullopt);
}

}  // namespace
}  // namespace odk::store
