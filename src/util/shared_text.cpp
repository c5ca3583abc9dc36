#include "util/shared_text.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "util/huge_pages.h"

namespace odk {
namespace {

// The first block, and the largest a block grows to unless one text needs more. A block's room
// that no text reached is never touched, so it takes address space but no memory.
constexpr size_t kFirstBlock = size_t{4} << 10;
constexpr size_t kLargestBlock = size_t{32} << 20;

std::shared_ptr<char[]> new_block(size_t size) {
  // Not value-initialised: a block's bytes are written only as texts arrive.
  std::shared_ptr<char[]> block(new char[size]);
  advise_huge_pages(block.get(), size);
  return block;
}

}  // namespace

SharedText::SharedText(std::string_view text) : size_(text.size()) {
  if (text.empty()) return;
  std::shared_ptr<char[]> block = new_block(text.size());
  const char* const bytes = block.get();
  std::memcpy(block.get(), text.data(), text.size());
  data_ = std::shared_ptr<const char>(std::move(block), bytes);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedText TextBlocks::add(std::string_view text) {
  if (text.empty()) return {};
  if (capacity_ - used_ < text.size()) {
    capacity_ = std::max(text.size(), std::clamp(capacity_ * 2, kFirstBlock, kLargestBlock));
    block_ = new_block(capacity_);
    used_ = 0;
  }
  char* at = block_.get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return SharedText(std::shared_ptr<const char>(block_, at), text.size());
}

}  // namespace odk
