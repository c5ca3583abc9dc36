// Base64 (RFC 4648) in the standard and the URL-safe alphabet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace odk::base64 {

enum class Alphabet { kStandard, kUrlSafe };

// The encoding with padding and without line breaks.
std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::kStandard);

// The decoded bytes, or none when the text holds a character outside the alphabet, has a
// length no encoding has, or wrong padding. With `padded` the text must carry its "=" padding;
// without it, it must carry none.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::kStandard,
                                  bool padded = true);

}  // namespace odk::base64
