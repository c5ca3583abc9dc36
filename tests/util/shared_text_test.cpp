#include "util/shared_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace odk {
namespace {

// Texts of many sizes, some larger than the room a block has left and one larger than a first
// block: each must read back whole once the writer is gone, in any order of release.
TEST(SharedText, TextsReadBackWholeAfterTheirWriterIsGone) {
  std::vector<std::string> written;
  std::vector<SharedText> texts;
  {
    TextBlocks blocks;
    for (size_t i = 0; i < 3000; ++i) {
      const size_t size = i == 1500 ? 20000 : (i * 37) % 300;
      written.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
      texts.push_back(blocks.add(written.back()));
    }
  }
  for (size_t i = 0; i < texts.size(); i += 2) texts[i] = SharedText();
  for (size_t i = 1; i < texts.size(); i += 2) EXPECT_EQ(texts[i], written[i]) << i;
}

TEST(SharedText, ACopyKeepsItsBytesWhenTheOriginalGoes) {
  std::optional<SharedText> original;
  {
    TextBlocks blocks;
    blocks.add("before");
    original = blocks.add("Coffee shop");
  }
  const SharedText copy = *original;
  original.reset();
  EXPECT_EQ(copy, "Coffee shop");
  EXPECT_EQ(copy, SharedText("Coffee shop"));
  EXPECT_NE(copy, SharedText("Coffee"));
}

TEST(SharedText, EmptyTextsAreEqualWhereverTheyCameFrom) {
  TextBlocks blocks;
  EXPECT_EQ(blocks.add(""), SharedText());
  EXPECT_EQ(SharedText(""), SharedText());
  EXPECT_TRUE(SharedText().empty());
  SharedText assigned;
  assigned = std::string("Tea");
  EXPECT_EQ(assigned.str(), "Tea");
}

}  // namespace
}  // namespace odk
