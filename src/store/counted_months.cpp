// The counted month of a row, and the table of counted months a dry run looks rows up in.
#include "store/counted_months.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

namespace odk::store {

namespace {

// Parses the whole text as a signed integer, accepting one leading '+' that from_chars alone would
// reject, but not two. Leftover characters or overflow give none. Examples: "+07" gives 7, "-3"
// gives -3, and both "++7" and "1x" give none.
std::optional<int64_t> signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Rounds the quotient toward negative infinity rather than toward zero. For example, floor_div(-1,
// 12): q is 0, the remainder -1 is nonzero and the signs differ, so the result is -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Worked example: "2024-01-15" with shift -1 gives total 2024*12 + 0 - 1 = 24287. floor_div gives
// year 2023 (24276), and month 24287 - 24276 + 1 = 12, so the result is "2023-12".
std::string counted_month(std::string_view date, int32_t shift) {
  std::string_view head = date;
  if (date.size() > 7) {
    // Keep the whole text when the seventh byte ends inside a multi-byte character.
    bool cut_inside = (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80;
    if (!cut_inside) head = date.substr(0, 7);
  }
  // A text with no '-' at index 4 comes back as its head, for example "2024/01/15" gives
  // "2024/01".
  if (head.size() != 7 || head[4] != '-') return std::string(head);
  auto year = signed_decimal(head.substr(0, 4));
  auto month = signed_decimal(head.substr(5, 2));
  if (!year || !month || *month < 1 || *month > 12) return std::string(head);
  int64_t total = *year * 12 + (*month - 1) + shift;
  int64_t new_year = floor_div(total, 12);
  int64_t new_month = total - new_year * 12 + 1;
  // Every row of a write-back comes here: the common years are written without a formatter.
  if (new_year < 0 || new_year > 9999) return fmt::format("{:04d}-{:02d}", new_year, new_month);
  // `digit` is only reached for years 0 to 9999 and months 1 to 12, so `value % 10` is never
  // negative.
  const auto digit = [](int64_t value) { return static_cast<char>('0' + value % 10); };
  return std::string{
      digit(new_year / 1000), digit(new_year / 100), digit(new_year / 10), digit(new_year), '-',
      digit(new_month / 10),  digit(new_month)};
}

namespace {

// Keeps the upper 32 bits of the hash and clears the lower 32, which the slot uses for the entry's
// place plus one.
uint64_t tag_of(size_t hash) { return static_cast<uint64_t>(hash) >> 32 << 32; }

}  // namespace

// Linear probing from `hash & mask`, which needs a power-of-two slot count (64, then doubled).
// Comparing tags first means most mismatched slots are passed without reading texts_. The loop
// ends because add() keeps the table at most half full, and the table must not be empty.
size_t CountedMonths::slot_of(size_t hash, std::string_view id) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = tag_of(hash);
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if (tag_of(slot) == tag && id_of(entries_[static_cast<uint32_t>(slot) - 1]) == id) return at;
  }
}

// Rebuilds the slots at double size, at least 64. Each entry is placed by its recomputed hash
// without comparing ids, since entries hold no duplicates. Entries and texts stay where they are,
// so stored places remain valid.
void CountedMonths::grow() {
  const size_t capacity = std::max<size_t>(64, slots_.size() * 2);
  slots_.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t e = 0; e < entries_.size(); ++e) {
    const size_t hash = std::hash<std::string_view>{}(id_of(entries_[e]));
    size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = tag_of(hash) | (e + 1);
  }
}

void CountedMonths::add(std::string_view id, std::string_view month) {
  // At most half full, so that a search meets an empty slot soon.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = std::hash<std::string_view>{}(id);
  uint64_t& slot = slots_[slot_of(hash, id)];
  if (slot == 0) {
    Entry& entry = entries_.emplace_back();
    entry.id_at = static_cast<uint32_t>(texts_.size());
    entry.id_size = static_cast<uint32_t>(id.size());
    texts_.append(id);
    // After emplace_back, `entries_.size()` is the new entry's place plus one, the value stored in
    // the slot's low half.
    slot = tag_of(hash) | entries_.size();
  }
  // For an id already present, only the month is replaced. The new month text is appended, and
  // texts_ only grows.
  Entry& entry = entries_[static_cast<uint32_t>(slot) - 1];
  entry.month_at = static_cast<uint32_t>(texts_.size());
  entry.month_size = static_cast<uint32_t>(month.size());
  texts_.append(month);
}

std::optional<std::string_view> CountedMonths::find(std::string_view id) const {
  // Guards slot_of(), whose mask and probe loop need at least one slot.
  if (slots_.empty()) return std::nullopt;
  const uint64_t slot = slots_[slot_of(std::hash<std::string_view>{}(id), id)];
  if (slot == 0) return std::nullopt;
  return month_of(entries_[static_cast<uint32_t>(slot) - 1]);
}

// The prefetch passes read only each id's first probe slot, as hints. The last pass runs the full
// slot_of() search, so the answers do not depend on them.
void CountedMonths::find_each(std::span<const std::string_view> ids,
                              std::vector<std::optional<std::string_view>>& months) const {
  months.assign(ids.size(), std::nullopt);
  if (slots_.empty()) return;
  // Pass by pass, each read of memory a search makes is started for every id before the first
  // is waited for: the slot, its entry, the entry's texts.
  const size_t mask = slots_.size() - 1;
  std::vector<size_t> hashes(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    hashes[i] = std::hash<std::string_view>{}(ids[i]);
    __builtin_prefetch(&slots_[hashes[i] & mask]);
  }
  for (const size_t hash : hashes)
    if (const uint64_t slot = slots_[hash & mask]; slot != 0)
      __builtin_prefetch(&entries_[static_cast<uint32_t>(slot) - 1]);
  for (const size_t hash : hashes) {
    if (const uint64_t slot = slots_[hash & mask]; slot != 0) {
      const Entry& entry = entries_[static_cast<uint32_t>(slot) - 1];
      __builtin_prefetch(texts_.data() + entry.id_at);
      __builtin_prefetch(texts_.data() + entry.month_at);
    }
  }
  for (size_t i = 0; i < ids.size(); ++i)
    if (const uint64_t slot = slots_[slot_of(hashes[i], ids[i])]; slot != 0)
      months[i] = month_of(entries_[static_cast<uint32_t>(slot) - 1]);
}

// Income rows come before expense rows in the UNION ALL, so an id in both ends up with its expense
// month. add() copies each text into texts_, so the views need not outlive the step.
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
