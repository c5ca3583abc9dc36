/*
 * Tests two month helpers. counted_month takes the year and month of a date text and moves them by
 * a signed number of months. CountedMonths maps ids to month texts, with find for one id and
 * find_each for many. A later add for the same id replaces the earlier month, and find_each must
 * give exactly what find gives for each wanted id.
 */
#include "store/counted_months.h"

#include <gtest/gtest.h>

namespace odk::store {
namespace {

TEST(StoreCountedMonth, ShiftsAndOddTexts) {
  // Only a text with a readable month from 01 to 12 is moved and rewritten; others keep their
  // leading part, as 2024-13-01 gives 2024-13. The last case moves 2024-05 by 2147483647 months:
  // 2024*12+4 plus the shift is 2147507939, which is 178958994*12 plus 11, so it lands on month 12
  // of year 178958994 without int32 overflow.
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
  // Every seventh id is added again with another month, and the second add wins, so the expected
  // month depends on i % 7.
  for (int i = 0; i < 5000; i += 7) months.add("id-" + std::to_string(i), "2023-12");
  months.add("", "empty id");
  EXPECT_EQ(months.size(), 5001u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(months.find("id-" + std::to_string(i)), i % 7 == 0 ? "2023-12" : "2024-01") << i;
  EXPECT_EQ(months.find(""), "empty id");
  EXPECT_EQ(months.find("id-5000"), std::nullopt);
  // A trailing space makes a different id, so lookups match the whole text.
  EXPECT_EQ(months.find("id-1 "), std::nullopt);
}

TEST(StoreCountedMonths, LooksUpManyIdsAsOneAtATime) {
  CountedMonths months;
  std::vector<std::string_view> none;
  // found starts with a stale entry to show that find_each clears it before filling.
  std::vector<std::optional<std::string_view>> found{"left over"};
  months.find_each(none, found);
  EXPECT_TRUE(found.empty());
  std::vector<std::string> ids;
  // 7919 and 3000 share no factor, so i*7919 % 3000 visits each number below 3000 once: the ids
  // are unique but shuffled.
  for (int i = 0; i < 3000; ++i) ids.push_back("u" + std::to_string(i * 7919 % 3000));
  for (size_t i = 0; i < ids.size(); i += 2) months.add(ids[i], "2024-0" + std::to_string(i % 9));
  for (size_t i = 0; i < ids.size(); i += 6) months.add(ids[i], "2025-01");
  months.add("", "empty id");
  // The tail adds the empty id, an id never added, one with a trailing space, and one id asked
  // twice.
  ids.insert(ids.end(), {"", "u3000", "u1 ", "u7", "u7"});
  const std::vector<std::string_view> wanted(ids.begin(), ids.end());
  months.find_each(wanted, found);
  ASSERT_EQ(found.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(found[i], months.find(wanted[i])) << i;
  // ids.size()-5 is the appended empty id, and ids.size()-4 is u3000, which was never added.
  EXPECT_EQ(found[ids.size() - 5], "empty id");
  EXPECT_EQ(found[ids.size() - 4], std::nullopt);
}

}  // namespace
}  // namespace odk::store
