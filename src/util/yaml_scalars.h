// How a plain YAML scalar reads: null words, YAML 1.1 booleans, integers and floats. Shared by the
// reader, the typed readers and the writer, so that what one reads the other writes alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace odk::yaml {

// ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// Empty, `~` or `null` in any letter case.
bool is_null_word(std::string_view s);

// YAML 1.1 booleans; nullopt for any other word.
std::optional<bool> bool_word(std::string_view s);

struct IntValue {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;  // magnitude does not fit in 64 bits
};

// An optional sign, then decimal digits without a leading zero (0 itself allowed), or 0x / 0o / 0b
// followed by hexadecimal / octal / binary digits; nullopt for any other text.
std::optional<IntValue> parse_int(std::string_view s);

// [-+]digits[.digits][e[-+]digits], .5, .inf, -.inf, .nan (with the usual capitalisations); digits
// alone are no float. nullopt for any other text.
std::optional<double> parse_float(std::string_view s);

}  // namespace odk::yaml
