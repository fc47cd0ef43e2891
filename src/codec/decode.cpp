/*
 * Decodes the building blocks of typed messages: enum tags, empty payloads, booleans, numbers and
 * text, plus Direction, which has rules of its own. A false return means failure, and decode_with
 * then takes the error from the reader. Enums are read in steps: read_enum_form consumes the head
 * of a map form, which leaves the reader at the key for read_variant_id and after that at the
 * payload.
 */
#include "src/codec/decode.h"

#include <limits>

namespace lumvik::codec {
namespace decode_detail {

bool read_enum_form(Reader& r, bool& map_form) {
  std::uint8_t first = 0;
  if (!r.peek_byte(first)) return false;
  // These are the MessagePack lead bytes of a map: 0x80 to 0x8f hold the count in the low four
  // bits, 0xde and 0xdf are followed by it. The byte is only peeked at, so a bare variant stays
  // unread for read_variant_id.
  map_form = (first >= 0x80 && first <= 0x8f) || first == 0xde || first == 0xdf;
  if (!map_form) return true;
  Head h;
  if (!r.next(h)) return false;
  if (h.count != 1) {
    return r.fail(DecodeError::Kind::EnumMapLength, fmt::format("an enum takes a map of one entry, not {}", h.count));
  }
  return true;
}

bool read_variant_id(Reader& r, std::span<const std::string_view> words, std::string_view enum_name, bool bare,
                     std::size_t& index) {
  Head h;
  if (!r.next(h)) return false;
  switch (h.family) {
    case Family::Str:
    case Family::Bin:
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == h.text()) {
          index = i;
          return true;
        }
      }
      return unknown_variant(r, h.text(), words);
    case Family::Uint:
      // The order of `words` is part of the message format: with three words, index 2 picks the
      // last and 3 is refused. The range check also makes the cast below lossless.
      if (h.uint < words.size()) {
        index = static_cast<std::size_t>(h.uint);
        return true;
      }
      return invalid_value(r, h, fmt::format("variant index 0 <= i < {}", words.size()));
    case Family::Array:
    case Family::Map:
    case Family::Ext:
      // `bare` changes only the wording of the error, not what is accepted.
      return invalid_type(r, h, bare ? fmt::format("enum {}", enum_name) : "variant identifier");
    default:
      return invalid_type(r, h, "variant identifier");
  }
}

bool read_unit_payload(Reader& r) {
  Head h;
  if (!r.next(h)) return false;
  if (h.family != Family::Nil) return r.fail(DecodeError::Kind::UnitPayload, "a variant without payload takes nil");
  return true;
}

bool decode_bool(Reader& r, bool& out) {
  Head h;
  if (!r.next(h)) return false;
  if (h.family != Family::Bool) return invalid_type(r, h, "a boolean");
  out = h.boolean;
  return true;
}

bool decode_double(Reader& r, double& out, std::string_view expecting) {
  Head h;
  if (!r.next(h)) return false;
  switch (h.family) {
    case Family::Float32:
    case Family::Float64:
      out = h.real;
      return true;
    case Family::Uint:
      // Integers are accepted for a double, but above 2^53 they may be rounded: 9007199254740993
      // becomes 9007199254740992.
      out = static_cast<double>(h.uint);
      return true;
    case Family::Int:
      out = static_cast<double>(h.sint);
      return true;
    default:
      return invalid_type(r, h, expecting.empty() ? "f64" : expecting);
  }
}

bool decode_text(Reader& r, std::string& out) {
  Head h;
  if (!r.next(h)) return false;
  // Strings and binary data are both taken if they hold UTF-8; they differ in the error given
  // otherwise. `out` is assigned only after the check.
  if (h.family == Family::Str) {
    if (!valid_utf8(h.text())) return r.fail(DecodeError::Kind::InvalidUtf8, "string is not valid UTF-8");
  } else if (h.family == Family::Bin) {
    if (!valid_utf8(h.text())) return invalid_value(r, h, "a string");
  } else {
    return invalid_type(r, h, "a string");
  }
  out.assign(h.text());
  return true;
}

}  // namespace decode_detail

bool decode_hook(Reader& r, Direction& out) {
  if (!r.options().human_readable) return decode_described(r, out);
  // A direction word, or a window number counted from 1.
  constexpr std::string_view kExpecting = "a direction word or a window number";
  Head h;
  if (!r.next(h)) return false;
  switch (h.family) {
    case Family::Str:
    case Family::Bin: {
      auto direction = valid_utf8(h.text()) ? parse_direction_word(h.text()) : std::nullopt;
      if (!direction) return invalid_value(r, h, kExpecting);
      out = *direction;
      return true;
    }
    case Family::Uint:
      // Zero must be refused before the subtraction, which would wrap it to the largest index.
      // Window number 1 becomes Nth 0.
      if (h.uint < 1 || h.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid_value(r, h, kExpecting);
      }
      out = Direction{Direction::Nth{h.uint - 1}};
      return true;
    case Family::Int:
      if (h.sint < 1) return invalid_value(r, h, kExpecting);
      out = Direction{Direction::Nth{static_cast<std::uint64_t>(h.sint) - 1}};
      return true;
    default:
      return invalid_type(r, h, kExpecting);
  }
}

}  // namespace lumvik::codec
