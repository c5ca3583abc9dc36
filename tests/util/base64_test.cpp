/*
 * Tests base64 encoding and decoding in the standard and URL-safe alphabets. It covers round trips
 * of known texts and padding chosen by decode's third argument. It also checks that malformed text
 * is refused as std::nullopt instead of yielding partial bytes.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace odk::base64 {
namespace {

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  struct Case {
    const char* name;
    std::string bytes;
    Alphabet alphabet;
    const char* text;
  } cases[] = {
      {"empty", "", Alphabet::kStandard, ""},
      {"one byte pads twice", "f", Alphabet::kStandard, "Zg=="},
      {"two bytes pad once", "fo", Alphabet::kStandard, "Zm8="},
      {"three bytes need no padding", "foo", Alphabet::kStandard, "Zm9v"},
      {"xoauth2 response",
       "user=u\x01"
       "auth=Bearer t\x01\x01",
       Alphabet::kStandard, "dXNlcj11AWF1dGg9QmVhcmVyIHQBAQ=="},
      {"high bytes in the standard alphabet", "\xfb\xff\xbf", Alphabet::kStandard, "+/+/"},
      {"high bytes in the url-safe alphabet", "\xfb\xff\xbf", Alphabet::kUrlSafe, "-_-_"},
  };
  // Each case is checked in both directions, so the encoded text must decode back to exactly the
  // same bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.bytes, c.alphabet), c.text);
    EXPECT_EQ(decode(c.text, c.alphabet), c.bytes);
  }
}

TEST(Base64, DecodesUnpaddedTextOnlyWhenAskedTo) {
  // With false, the unpadded text decodes; with true, the same text is refused, and with false,
  // the padded form is refused.
  EXPECT_EQ(decode("eyJhIjoxfQ", Alphabet::kUrlSafe, false), "{\"a\":1}");
  EXPECT_EQ(decode("eyJhIjoxfQ", Alphabet::kUrlSafe, true), std::nullopt);
  EXPECT_EQ(decode("eyJhIjoxfQ==", Alphabet::kUrlSafe, false), std::nullopt);
}

// Every case must decode to std::nullopt. The text is refused whole, whitespace included, even
// when part of it is valid.
TEST(Base64, RefusesMalformedText) {
  struct Case {
    const char* name;
    const char* text;
    Alphabet alphabet;
  } cases[] = {
      {"length of no encoding", "Zm9", Alphabet::kStandard},
      {"character outside the alphabet", "Zm9*", Alphabet::kStandard},
      {"url-safe character in standard text", "-_-_", Alphabet::kStandard},
      {"standard character in url-safe text", "+/+/", Alphabet::kUrlSafe},
      {"padding in the middle", "Zg==Zm9v", Alphabet::kStandard},
      {"three padding characters", "Z===", Alphabet::kStandard},
      {"line break", "Zm9v\r\n", Alphabet::kStandard},
      {"non-zero leftover bits", "Zh==", Alphabet::kStandard},
  };
  // Decoding uses the two-argument form here, the same one that accepts padded text in the
  // round-trip test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.text, c.alphabet), std::nullopt);
  }
}

}  // namespace
}  // namespace odk::base64
