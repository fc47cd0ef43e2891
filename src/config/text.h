// Small text helpers shared by the configuration's messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvik::config {

// The text between double quotes, escaped as diagnostic text escapes it: the form the
// configuration's messages use to show a text as written.
std::string quoted(std::string_view text);

// A float as the reader's messages show it: the shortest text that reads back to the
// same value, never in exponent form, with at least one digit after the point
// ("2.0", "0.1", "100000000000000000000.0"); "inf", "-inf" and "NaN" otherwise.
std::string plain_float(double value);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// UTF-16 code units as UTF-8, or nothing when they hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// The Unicode scalar values of a well-formed UTF-8 text.
std::u32string utf8_to_utf32(std::string_view text);

// One Unicode scalar value as UTF-8.
std::string utf8_of(char32_t scalar);

}  // namespace lumvik::config
