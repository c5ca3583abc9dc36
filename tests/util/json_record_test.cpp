/*
 * Checks read_u64 on parsed JSON: both ends of the unsigned 64-bit range read back exactly, while
 * a negative, fractional or quoted number gives an error text.
 */
#include "util/json_record.h"

#include <gtest/gtest.h>

namespace odk::json {
namespace {

TEST(JsonRecordU64, ReadsTheWholeUnsignedRange) {
  struct Case {
    const char* text;
    const char* result;  // the number, or the error
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_u64(*parse(c.text));
    // Success and failure are folded into one string, so each case needs only one expected text.
    EXPECT_EQ(read.ok() ? std::to_string(*read) : read.error().display(), c.result);
  }
}

}  // namespace
}  // namespace odk::json
