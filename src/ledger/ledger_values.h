// The values the program writes into ledger cells: own-row ids, which tell the rows it made from
// the user's, and amounts rounded to cents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace odk::ledger {

// Own-row ids fill [kOwnIdBase, kOwnIdBase + 2^44): positive, below 2^53, so that they also travel
// exactly as JSON numbers.
inline constexpr int64_t kOwnIdBase = int64_t{1} << 52;
inline constexpr int64_t kOwnIdSpan = int64_t{1} << 44;

// The own-row id of a key text (a store row id, "goal:{name}", "account:{name}"): the base plus
// the first 44 bits of the SHA-256 of the key's bytes. The same key always gives the same id.
int64_t odk_id(std::string_view key);

// True when the cell, trimmed, is a signed 64-bit decimal integer (optional "+" or "-", then
// digits only) inside the own-row range.
bool is_own_id(std::string_view cell);

// The value times 100, rounded half away from zero, divided by 100.
double round_to_cents(double value);

// The value in whole cents, halves away from zero; NaN gives 0, values beyond the 64-bit range
// the nearest end.
int64_t cents(double value);

// The value rounded to cents as the shortest decimal that reads back as the same double, without
// exponent or trailing zeros: 12.5, 100, -3.07, and -0 for a negative zero.
std::string amount_text(double value);

// A cell read as a number: trimmed, then a decimal (an optional sign, digits, a fraction, an
// exponent) that must fill the whole text; none otherwise.
std::optional<double> parse_number(std::string_view cell);

}  // namespace odk::ledger
