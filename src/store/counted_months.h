// The month a row is counted in, and the counted month of every stored income and expense row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
// same id replaces the earlier). The ids in the order first added, over one buffer of texts, and a
// flat table of their hashes: a dry run looks up every stored row in it.
class CountedMonths {
 public:
  void add(std::string_view id, std::string_view month);
  std::optional<std::string_view> find(std::string_view id) const;
  // find() of each id, its answer at the same place in `months`. The table is far larger than the
  // processor's caches: the reads of all the ids are started before any is waited for.
  void find_each(std::span<const std::string_view> ids,
                 std::vector<std::optional<std::string_view>>& months) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t id_at = 0, id_size = 0, month_at = 0, month_size = 0;
  };
  std::string_view text(uint32_t at, uint32_t size) const {
    return std::string_view(texts_).substr(at, size);
  }
  std::string_view id_of(const Entry& entry) const { return text(entry.id_at, entry.id_size); }
  std::string_view month_of(const Entry& entry) const {
    return text(entry.month_at, entry.month_size);
  }
  // The slot of the id, or the empty one where it would go.
  size_t slot_of(size_t hash, std::string_view id) const;
  void grow();

  std::string texts_;
  std::vector<Entry> entries_;  // in the order first added
  // The upper half of an id's hash in its upper half, one more than the id's entry's place in the
  // lower half; 0 for an empty slot.
  std::vector<uint64_t> slots_;
};
Result<CountedMonths> counted_months(Connection& conn);

}  // namespace odk::store
