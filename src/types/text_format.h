// Text helpers shared by the diagnostic text and the codec's failure descriptions.
#pragma once

#include <string>
#include <string_view>

namespace lumvik {

// Shortest text that reads back to the same value, with at least one digit after the point
// ("1.0", "0.25"); from 1e16 up and below 1e-4 (but not zero) in exponent form ("1e16",
// "1.5e-5"); "NaN", "inf", "-inf".
std::string float_text(double value);
std::string float_text(float value);
// The form of the JSON texts the daemon writes and the client prints: as float_text, but
// positional down to 1e-5 ("0.00001", "1e-6", "2.5e-7", "1e16"). Finite values only.
std::string json_float_text(double value);

// `text` between double quotes; \" \\ \t \r \n \0 escaped, other unprintable characters as
// \u{hex}, bytes that are not UTF-8 as \x{hex}. A single quote is not escaped.
std::string quoted_text(std::string_view text);
// `c` between single quotes, escaped like a text but with the single quote escaped instead of
// the double quote.
std::string quoted_char(char c);

bool valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace lumvik
