// Texts that keep the memory they lie in alive. Many texts written one after another share a few
// large blocks instead of taking a heap block each, and a text, or any copy of one, holds its
// block: it can never outlive its bytes. The texts are immutable once made.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace odk {

class SharedText {
 public:
  SharedText() = default;
  // A text in a block of its own.
  explicit SharedText(std::string_view text);
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }

  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  friend class TextBlocks;
  SharedText(std::shared_ptr<const char> data, size_t size) : data_(std::move(data)), size_(size) {}

  std::shared_ptr<const char> data_;  // shares the ownership of the block the bytes lie in
  size_t size_ = 0;
};

// Lays texts one after another into blocks that grow as more are written, and hands out each
// text as a SharedText in its block. A block is freed once the last text in it is gone, whether
// or not the TextBlocks is. Not for use from more than one thread at a time.
class TextBlocks {
 public:
  SharedText add(std::string_view text);

 private:
  std::shared_ptr<char[]> block_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace odk
