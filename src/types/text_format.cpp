/*
 * Turns floating-point numbers and raw bytes into readable text. The number functions share one
 * routine and differ in where small magnitudes switch to exponent form. The quoting, checking and
 * repairing functions step through their input with one strict UTF-8 decoder, which returns the
 * length to advance by, or 0 for bad bytes. Each caller gives that 0 its own meaning: an escaped
 * byte, a false result or a replacement character. Nothing is kept between calls.
 */
#include "src/types/text_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace lumvik {
namespace {

// Renders the output of to_chars (shortest round trip) in the diagnostic form.
// Magnitudes below `smallest_positional` (but not zero) take the exponent form.
template <class F>
std::string shortest_text(F value, F smallest_positional = F(1e-4)) {
  // NaN and the infinities must leave first: to_chars writes them as words, to which the code
  // below would add ".0" or an exponent mark.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const F magnitude = std::fabs(value);
  char buf[64];
  // Zero is excluded because it lies below any positive limit; it takes the fixed form and ends as
  // "0.0". These bounds also keep the fixed form short enough for `buf`.
  if (magnitude != 0 && (magnitude >= F(1e16) || magnitude < smallest_positional)) {
    // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view all(buf, r.ptr);
    const auto e = all.find('e');
    std::string out(all.substr(0, e));
    out += 'e';
    std::string_view exponent = all.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    } else if (!exponent.empty() && exponent.front() == '+') {
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // A whole number comes out of to_chars without a point: 3 gives "3", which becomes "3.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// The number of bytes of the UTF-8 sequence at `text[i]` and its code point, or 0 when the
// bytes there are not a valid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the ASCII test below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2;
    cp = b0 & 0x1f;
    // The smallest code point that needs this length. C0 AF decodes to 0x2f, which is below 0x80,
    // so the overlong form is rejected at the end.
    min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3;
    cp = b0 & 0x0f;
    min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads `len` bytes without a further bounds check.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20ac.
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// Characters that print escaped: controls, separators other than the blank, invisible
// format characters, private-use characters and non-characters.
bool printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0xa0) || cp == 0xad) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f)) return false;
  if ((cp >= 0x205f && cp <= 0x206f) || cp == 0x3000 || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb)) return false;
  if ((cp >= 0x600 && cp <= 0x605) || cp == 0x61c || cp == 0x6dd || cp == 0x70f || cp == 0x180e) return false;
  if ((cp >= 0xe000 && cp <= 0xf8ff) || cp >= 0xf0000) return false;
  // The mask catches the last two code points of every plane, for example 0x1fffe and 0x1ffff.
  if ((cp & 0xfffe) == 0xfffe || (cp >= 0xfdd0 && cp <= 0xfdef)) return false;
  return true;
}

void append_escaped(std::string& out, std::string_view text, char quote) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      // Only one byte is consumed, so a cut-off E2 82 prints as \x{e2}\x{82}. Doubled braces in
      // the format string stand for literal ones.
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        // Only the quote that surrounds the text is escaped; the other kind passes through
        // unchanged.
        if (cp == static_cast<char32_t>(quote)) {
          out += '\\';
          out += quote;
        } else if (!printable(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
}

// The length of the broken sequence that starts at `text[i]`: its lead byte and the
// continuation bytes that could still have completed it; at least 1.
std::size_t invalid_prefix_length(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    // The second byte has a narrower range after some lead bytes, which excludes overlong forms,
    // surrogates and values above 0x10ffff. In ED A0 80, A0 exceeds 0x9f, so the length is 1.
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 1;
  }
  std::size_t k = 1;
  while (k < len && i + k < text.size()) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
    if (!fits) break;
    ++k;
  }
  // For E2 82 41 this is 2: the first two bytes count as one broken sequence and the 41 is left to
  // be decoded as "A".
  return k;
}

}  // namespace

std::string float_text(double value) { return shortest_text(value); }
std::string float_text(float value) { return shortest_text(value); }
std::string json_float_text(double value) { return shortest_text(value, 1e-5); }

std::string quoted_char(char c) {
  std::string out = "'";
  // A single byte from 0x80 up is never a complete sequence, so it prints in the \x{hex} form.
  append_escaped(out, std::string_view(&c, 1), '\'');
  out += '\'';
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, '"');
  out += '"';
  return out;
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // Advances by at least 1, so the loop ends on any input.
      i += invalid_prefix_length(bytes, i);
    }
  }
  return out;
}

}  // namespace lumvik
