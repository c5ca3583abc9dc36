// The counted month of a row, and the table of counted months a dry run looks rows up in.
#include "store/counted_months.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

namespace odk::store {

namespace {

std::optional<int64_t> signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string counted_month(std::string_view date, int32_t shift) {
  std::string_view head = date;
  if (date.size() > 7) {
    // Keep the whole text when the seventh byte ends inside a multi-byte character.
    bool cut_inside = (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80;
    if (!cut_inside) head = date.substr(0, 7);
  }
  if (head.size() != 7 || head[4] != '-') return std::string(head);
  auto year = signed_decimal(head.substr(0, 4));
  auto month = signed_decimal(head.substr(5, 2));
  if (!year || !month || *month < 1 || *month > 12) return std::string(head);
  int64_t total = *year * 12 + (*month - 1) + shift;
  int64_t new_year = floor_div(total, 12);
  int64_t new_month = total - new_year * 12 + 1;
  // Every row of a write-back comes here: the common years are written without a formatter.
  if (new_year < 0 || new_year > 9999) return fmt::format("{:04d}-{:02d}", new_year, new_month);
  const auto digit = [](int64_t value) { return static_cast<char>('0' + value % 10); };
  return std::string{
      digit(new_year / 1000), digit(new_year / 100), digit(new_year / 10), digit(new_year), '-',
      digit(new_month / 10),  digit(new_month)};
}

size_t CountedMonths::slot_of(size_t hash, std::string_view id) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.id_size == kEmpty || (slot.hash == hash && text(slot.id_at, slot.id_size) == id))
      return at;
  }
}

void CountedMonths::grow() {
  const size_t capacity = std::max<size_t>(64, slots_.size() * 2);
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id_size == kEmpty) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].id_size != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void CountedMonths::add(std::string_view id, std::string_view month) {
  // At most half full, so that a search meets an empty slot soon.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const size_t hash = std::hash<std::string_view>{}(id);
  Slot& slot = slots_[slot_of(hash, id)];
  if (slot.id_size == kEmpty) {
    slot.hash = hash;
    slot.id_at = static_cast<uint32_t>(texts_.size());
    slot.id_size = static_cast<uint32_t>(id.size());
    texts_.append(id);
    ++size_;
  }
  slot.month_at = static_cast<uint32_t>(texts_.size());
  slot.month_size = static_cast<uint32_t>(month.size());
  texts_.append(month);
}

std::optional<std::string_view> CountedMonths::find(std::string_view id) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(std::hash<std::string_view>{}(id), id)];
  if (slot.id_size == kEmpty) return std::nullopt;
  return text(slot.month_at, slot.month_size);
}

Result<CountedMonths> counted_months(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("SELECT id, monthYear FROM income UNION ALL "
                                                    "SELECT id, monthYear FROM expenses"));
  CountedMonths out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    ODK_ASSIGN_OR_RETURN(std::string_view id, stmt.text_view(0));
    ODK_ASSIGN_OR_RETURN(std::string_view month, stmt.text_view(1));
    out.add(id, month);
  }
  return out;
}

}  // namespace odk::store
