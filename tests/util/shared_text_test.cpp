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

// A string taken over is the block of its text and of every piece cut from it; the pieces hold
// it after the text and the string's first owner are gone.
TEST(SharedText, PiecesOfAnAdoptedStringOutliveTheText) {
  std::optional<SharedText> shop, tea;
  {
    std::string bytes = "Coffee shop,Tea room";
    const SharedText whole = SharedText::adopt(std::move(bytes));
    bytes.assign(whole.size(), 'x');
    EXPECT_EQ(whole, "Coffee shop,Tea room");
    shop = whole.piece(whole.view().substr(0, 11));
    const std::optional<SharedText> rest = whole.piece(whole.view().substr(12));
    ASSERT_TRUE(rest.has_value());
    tea = rest->piece(rest->view().substr(0, 3));
  }
  ASSERT_TRUE(shop.has_value());
  ASSERT_TRUE(tea.has_value());
  EXPECT_EQ(*shop, "Coffee shop");
  EXPECT_EQ(*tea, "Tea");
  EXPECT_EQ(SharedText::adopt(std::string()), SharedText());
}

// Only a part lying within a text's own bytes is a piece of it.
TEST(SharedText, APieceMustLieWithinTheText) {
  TextBlocks blocks;
  blocks.add("before");
  const SharedText text = blocks.add("Coffee shop");
  blocks.add("after");
  const std::string elsewhere = "Coffee shop";
  const std::string_view bytes = text.view();
  struct Case {
    const char* name;
    std::string_view part;
    std::optional<std::string> piece;
  };
  const Case cases[] = {
      {"the whole text", bytes, "Coffee shop"},
      {"its end", bytes.substr(7), "shop"},
      {"nothing at its end", bytes.substr(11), ""},
      {"the same bytes elsewhere", elsewhere, std::nullopt},
      {"a text beside it", std::string_view(bytes.data() + 11, 5), std::nullopt},
      {"over its start", std::string_view(bytes.data() - 2, 4), std::nullopt},
      {"over its end", std::string_view(bytes.data() + 7, 5), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SharedText> piece = text.piece(c.part);
    EXPECT_EQ(piece.has_value(), c.piece.has_value()) << c.name;
    if (piece && c.piece) {
      EXPECT_EQ(*piece, *c.piece) << c.name;
    }
  }
  EXPECT_FALSE(SharedText().piece(bytes).has_value());
}

}  // namespace
}  // namespace odk
