// Texts that keep the memory they lie in alive. Many texts written one after another share a few
// large blocks instead of taking a heap block each, and a text, or any copy of one, holds its
// block: it can never outlive its bytes. The texts are immutable once made; a text and its copies
// may be read, copied and dropped from any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace odk {

class SharedText {
 public:
  // The longest text; a longer one is refused with std::length_error.
  static constexpr size_t kMaxSize = UINT32_MAX;

  SharedText() = default;
  // A text in a block of its own.
  explicit SharedText(std::string_view text);
  // A text whose block is `bytes`' own memory, taken over without a copy.
  static SharedText adopt(std::string&& bytes);
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept { swap(other); }
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    swap(copy);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText taken(std::move(other));
    swap(taken);
    return *this;
  }
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
  ~SharedText();

  std::string_view view() const;
  // The part of this text that `part` views, sharing this text's block; none when `part` does
  // not lie within this text's bytes.
  std::optional<SharedText> piece(std::string_view part) const;
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  friend class TextBlocks;
  struct Block;
  SharedText(Block* block, uint32_t at, uint32_t size);
  void swap(SharedText& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(at_, other.at_);
    std::swap(size_, other.size_);
  }

  Block* block_ = nullptr;  // holds one of the block's references; none for an empty text
  uint32_t at_ = 0;         // where the bytes begin in the block
  uint32_t size_ = 0;
};

// Lays texts one after another into blocks that grow as more are written, and hands out each
// text as a SharedText in its block. A block is freed once the last text in it is gone, whether
// or not the TextBlocks is. One TextBlocks is not for use from more than one thread at a time.
class TextBlocks {
 public:
  TextBlocks() = default;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;
  ~TextBlocks();

  SharedText add(std::string_view text);

 private:
  SharedText::Block* block_ = nullptr;  // the block being filled, with one reference of its own
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace odk
