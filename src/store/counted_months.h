// The month a row is counted in, and the counted month of every stored income and expense row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/error.h"

namespace odk::store {

// The month key (YYYY-MM) of `date` moved by `shift` months; a text that is no month key gives
// its first seven characters unchanged.
std::string counted_month(std::string_view date, int32_t shift);

// Transaction id -> monthYear of every income row, then every expense row (a later one for the
// same id replaces the earlier). One flat table over one buffer of texts: a dry run looks up every
// stored row in it.
class CountedMonths {
 public:
  void add(std::string_view id, std::string_view month);
  std::optional<std::string_view> find(std::string_view id) const;
  size_t size() const { return size_; }

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t id_at = 0, id_size = kEmpty, month_at = 0, month_size = 0;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::string_view text(uint32_t at, uint32_t size) const {
    return std::string_view(texts_).substr(at, size);
  }
  size_t slot_of(size_t hash, std::string_view id) const;  // the id's slot, or the empty one
  void grow();

  std::string texts_;
  std::vector<Slot> slots_;
  size_t size_ = 0;
};
Result<CountedMonths> counted_months(Connection& conn);

}  // namespace odk::store
