#include "util/shared_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>

#include "util/huge_pages.h"

namespace odk {

// A block's header; its bytes follow it in the same allocation, or are those of a string it
// took over.
struct SharedText::Block {
  std::atomic<size_t> references{1};
  char* data = reinterpret_cast<char*>(this + 1);
  std::string* adopted = nullptr;

  char* bytes() { return data; }

  // Not value-initialised: a block's bytes are written only as texts arrive, and its room that
  // no text reached is never touched, so it takes address space but no memory.
  static Block* make(size_t capacity) {
    void* memory = ::operator new(sizeof(Block) + capacity);
    auto* block = new (memory) Block;
    advise_huge_pages(block->bytes(), capacity);
    return block;
  }
  void retain() { references.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete adopted;
    this->~Block();
    ::operator delete(this);
  }
};

namespace {

// The first block, and the largest a block grows to unless one text needs more.
constexpr size_t kFirstBlock = size_t{4} << 10;
constexpr size_t kLargestBlock = size_t{32} << 20;

void check_size(std::string_view text) {
  if (text.size() > SharedText::kMaxSize) throw std::length_error("a shared text over 4 GiB");
}

}  // namespace

SharedText::SharedText(std::string_view text) {
  check_size(text);
  if (text.empty()) return;
  block_ = Block::make(text.size());
  std::memcpy(block_->bytes(), text.data(), text.size());
  size_ = static_cast<uint32_t>(text.size());
}

SharedText SharedText::adopt(std::string&& bytes) {
  check_size(bytes);
  if (bytes.empty()) return {};
  auto owned = std::make_unique<std::string>(std::move(bytes));
  Block* block = Block::make(0);
  block->adopted = owned.release();
  block->data = block->adopted->data();
  SharedText text;
  text.block_ = block;
  text.size_ = static_cast<uint32_t>(block->adopted->size());
  return text;
}

SharedText::SharedText(Block* block, uint32_t at, uint32_t size)
    : block_(block), at_(at), size_(size) {
  block_->retain();
}

SharedText::SharedText(const SharedText& other) noexcept
    : block_(other.block_), at_(other.at_), size_(other.size_) {
  if (block_) block_->retain();
}

SharedText::~SharedText() {
  if (block_) block_->release();
}

std::string_view SharedText::view() const {
  if (!block_) return {};
  return {block_->bytes() + at_, size_};
}

std::optional<SharedText> SharedText::piece(std::string_view part) const {
  const std::string_view whole = view();
  const auto from = reinterpret_cast<uintptr_t>(whole.data());
  const auto at = reinterpret_cast<uintptr_t>(part.data());
  if (at < from || at - from > whole.size() || part.size() > whole.size() - (at - from))
    return std::nullopt;
  if (part.empty()) return SharedText();
  return SharedText(block_, at_ + static_cast<uint32_t>(at - from),
                    static_cast<uint32_t>(part.size()));
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

TextBlocks::~TextBlocks() {
  if (block_) block_->release();
}

SharedText TextBlocks::add(std::string_view text) {
  check_size(text);
  if (text.empty()) return {};
  // A block's places are counted in 32 bits: it never grows past them.
  if (capacity_ - used_ < text.size() || used_ > SharedText::kMaxSize - text.size()) {
    if (block_) block_->release();
    capacity_ = std::max(text.size(), std::clamp(capacity_ * 2, kFirstBlock, kLargestBlock));
    block_ = SharedText::Block::make(capacity_);
    used_ = 0;
  }
  std::memcpy(block_->bytes() + used_, text.data(), text.size());
  const auto at = static_cast<uint32_t>(used_);
  used_ += text.size();
  return SharedText(block_, at, static_cast<uint32_t>(text.size()));
}

}  // namespace odk
