/*
 * Walks a MessagePack message from front to back, one value header at a time. next() fills a Head:
 * scalars, texts, bins and exts are consumed whole, while an array or map yields only its count
 * and the caller reads the elements with further calls. pos_, the nesting budget and the first
 * failure are shared by every call, and once a failure is recorded next() refuses to go on. The
 * free functions at the end word the failures for the typed decoding.
 */
#include "src/codec/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "src/types/text_format.h"

namespace lumvik::codec {

// Keeps only the first failure, so errors raised while callers unwind cannot replace the cause.
// The result is always false, which lets callers return the call directly.
bool Reader::fail(DecodeError::Kind kind, std::string description) {
  if (!failed_) {
    failed_ = true;
    error_ = DecodeError{kind, std::move(description)};
  }
  return false;
}

bool Reader::take(std::size_t n, std::span<const std::uint8_t>& out) {
  // Comparing with what remains, rather than adding n to pos_, cannot overflow, and it stops a
  // false length before subspan, which does not check its range.
  if (n > remaining()) return fail(DecodeError::Kind::EndOfInput, "unexpected end of input");
  out = input_.subspan(pos_, n);
  pos_ += n;
  return true;
}

template <class U>
bool Reader::load(U& out) {
  std::span<const std::uint8_t> bytes;
  if (!take(sizeof(U), bytes)) return false;
  U value{};
  std::memcpy(&value, bytes.data(), sizeof(U));
  // MessagePack numbers are big-endian: the bytes 01 00 must give 256, but a little-endian host
  // copies them as 1 until they are swapped.
  if constexpr (sizeof(U) > 1 && std::endian::native == std::endian::little) value = std::byteswap(value);
  out = value;
  return true;
}

// Leaves pos_ where it is, so decode_value can test an optional for nil and still read the whole
// value with next().
bool Reader::peek_byte(std::uint8_t& byte) {
  if (failed_) return false;
  if (remaining() == 0) return fail(DecodeError::Kind::EndOfInput, "unexpected end of input");
  byte = input_[pos_];
  return true;
}

bool Reader::next(Head& head) {
  if (failed_) return false;
  std::uint8_t b = 0;
  if (!load(b)) return false;
  // Clears what an earlier value left in a reused Head, since each branch below sets only its own
  // fields.
  head = Head{};
  const auto sized = [&](Family family, std::uint64_t length) {
    head.family = family;
    // head.bytes is a view into the input, not a copy, so it is valid only as long as the message
    // buffer.
    return take(length, head.bytes);
  };
  const auto container = [&](Family family, std::uint32_t count) {
    head.family = family;
    head.count = count;
    return true;
  };
  const auto ext = [&](std::uint64_t length) {
    std::uint8_t type = 0;
    if (!load(type)) return false;
    head.ext_type = static_cast<std::int8_t>(type);
    return sized(Family::Ext, length);
  };
  if (b <= 0x7f) {
    head.family = Family::Uint;
    head.uint = b;
    return true;
  }
  if (b >= 0xe0) {
    head.family = Family::Int;
    // The byte is its own two's complement value: 0xff gives -1 and 0xe0 gives -32.
    head.sint = static_cast<std::int8_t>(b);
    return true;
  }
  if (b >= 0x80 && b <= 0x8f) return container(Family::Map, b & 0x0f);
  if (b >= 0x90 && b <= 0x9f) return container(Family::Array, b & 0x0f);
  if (b >= 0xa0 && b <= 0xbf) return sized(Family::Str, b & 0x1f);
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  switch (b) {
    case 0xc0:
      head.family = Family::Nil;
      return true;
    case 0xc1:
      return fail(DecodeError::Kind::ReservedByte, "byte 0xc1 where a value begins");
    case 0xc2:
    case 0xc3:
      head.family = Family::Bool;
      head.boolean = b == 0xc3;
      return true;
    case 0xc4:
      return load(u8) && sized(Family::Bin, u8);
    case 0xc5:
      return load(u16) && sized(Family::Bin, u16);
    case 0xc6:
      return load(u32) && sized(Family::Bin, u32);
    case 0xc7:
      return load(u8) && ext(u8);
    case 0xc8:
      return load(u16) && ext(u16);
    case 0xc9:
      return load(u32) && ext(u32);
    case 0xca:
      if (!load(u32)) return false;
      head.family = Family::Float32;
      head.real = std::bit_cast<float>(u32);
      return true;
    case 0xcb:
      if (!load(u64)) return false;
      head.family = Family::Float64;
      head.real = std::bit_cast<double>(u64);
      return true;
    case 0xcc:
      head.family = Family::Uint;
      // The comma expression stores the value only after a successful load and then yields true;
      // testing the value itself would turn a valid 0 into a failure.
      return load(u8) && (head.uint = u8, true);
    case 0xcd:
      head.family = Family::Uint;
      return load(u16) && (head.uint = u16, true);
    case 0xce:
      head.family = Family::Uint;
      return load(u32) && (head.uint = u32, true);
    case 0xcf:
      head.family = Family::Uint;
      return load(head.uint);
    case 0xd0:
      head.family = Family::Int;
      // The cast to the signed type of the same width comes before the widening, so 0xff becomes
      // -1 and not 255.
      return load(u8) && (head.sint = static_cast<std::int8_t>(u8), true);
    case 0xd1:
      head.family = Family::Int;
      return load(u16) && (head.sint = static_cast<std::int16_t>(u16), true);
    case 0xd2:
      head.family = Family::Int;
      return load(u32) && (head.sint = static_cast<std::int32_t>(u32), true);
    case 0xd3:
      head.family = Family::Int;
      return load(u64) && (head.sint = static_cast<std::int64_t>(u64), true);
    case 0xd4:
      return ext(1);
    case 0xd5:
      return ext(2);
    case 0xd6:
      return ext(4);
    case 0xd7:
      return ext(8);
    case 0xd8:
      return ext(16);
    case 0xd9:
      return load(u8) && sized(Family::Str, u8);
    case 0xda:
      return load(u16) && sized(Family::Str, u16);
    case 0xdb:
      return load(u32) && sized(Family::Str, u32);
    case 0xdc:
      return load(u16) && container(Family::Array, u16);
    case 0xdd:
      return load(u32) && container(Family::Array, u32);
    case 0xde:
      return load(u16) && container(Family::Map, u16);
    case 0xdf:
      return load(u32) && container(Family::Map, u32);
    default:
      break;
  }
  return fail(DecodeError::Kind::ReservedByte, fmt::format("unknown first byte {:#04x}", b));
}

bool Reader::enter() {
  if (failed_) return false;
  // The last unit is never spent: a budget of 3 allows two open levels, and the third call fails.
  // Each success needs a matching leave() once the container has been read.
  if (budget_ <= 1) return fail(DecodeError::Kind::DepthLimit, "nesting limit reached");
  --budget_;
  return true;
}

// Grants at most what the message could still hold and what is left of the shared budget. In a
// 100-byte message with 24-byte elements, a count of 1000 gets 4 at most (96 bytes reserved), and
// a later list of the same type gets 0. A smaller grant only means the vector grows as elements
// arrive. element_size must not be zero.
std::size_t Reader::reserve_room(std::size_t count, std::size_t element_size) {
  const std::size_t budget = std::min(input_.size(), kReserveBudget);
  const std::size_t elements = std::min({count, remaining(), (budget - reserved_) / element_size});
  reserved_ += elements * element_size;
  return elements;
}

// Uses a heap list instead of recursion, so nesting costs no stack. For {1: [2]}, pending goes
// from 1 to 0, the map pushes 2, its key and array use those up, the array pushes 1, and the
// finished levels are then popped in turn.
bool Reader::skip() {
  // Values still to skip at each open level; the first level is the value itself, the others
  // are the containers entered on the way.
  std::vector<std::uint64_t> pending{1};
  while (!pending.empty()) {
    if (pending.back() == 0) {
      pending.pop_back();
      // The bottom level stands for the value itself and never called enter(), so popping it gives
      // nothing back.
      if (!pending.empty()) leave();
      continue;
    }
    --pending.back();
    Head head;
    if (!next(head)) return false;
    if (head.family == Family::Array || head.family == Family::Map) {
      if (!enter()) return false;
      // A map entry is two values, and doubling a 32-bit count can need 33 bits, hence the 64-bit
      // counters.
      pending.push_back(head.family == Family::Map ? std::uint64_t{head.count} * 2 : head.count);
    } else if (head.family == Family::Ext) {
      // The payload is already consumed, but an ext must still fit within the nesting limit, so
      // one unit is taken and returned at once.
      if (!enter()) return false;
      leave();
    }
  }
  return true;
}

std::string found_text(const Head& head) {
  switch (head.family) {
    case Family::Nil:
      return "unit value";
    case Family::Bool:
      return fmt::format("boolean `{}`", head.boolean);
    case Family::Uint:
      return fmt::format("integer `{}`", head.uint);
    case Family::Int:
      return fmt::format("integer `{}`", head.sint);
    case Family::Float32:
    case Family::Float64:
      return fmt::format("floating point `{}`", float_text(head.real));
    case Family::Str:
      // A str whose bytes are not valid UTF-8 is described like a bin, which keeps raw bytes out
      // of the message.
      return valid_utf8(head.text()) ? fmt::format("string {}", quoted_text(head.text())) : "byte array";
    case Family::Bin:
      return "byte array";
    case Family::Array:
      return "sequence";
    case Family::Map:
      return "map";
    case Family::Ext:
      return "newtype struct";
  }
  return "value";
}

bool invalid_type(Reader& r, const Head& found, std::string_view expected) {
  return r.fail(DecodeError::Kind::InvalidType,
                fmt::format("invalid type: {}, expected {}", found_text(found), expected));
}

// For a value of an accepted family that does not fit: 300 for a u8 gives "invalid value: integer
// `300`, expected u8", whereas a text there goes to invalid_type.
bool invalid_value(Reader& r, const Head& found, std::string_view expected) {
  return r.fail(DecodeError::Kind::InvalidValue,
                fmt::format("invalid value: {}, expected {}", found_text(found), expected));
}

// position is the index of the first missing element, which equals the number present: one element
// where three are needed reports length 1.
bool invalid_length(Reader& r, std::size_t position, std::string_view expected, std::size_t count) {
  return r.fail(DecodeError::Kind::InvalidLength, fmt::format("invalid length {}, expected {} with {} element{}",
                                                              position, expected, count, count == 1 ? "" : "s"));
}

bool unknown_variant(Reader& r, std::string_view word, std::span<const std::string_view> words) {
  std::string expected;
  if (words.empty()) {
    expected = "there are no variants";
  } else if (words.size() == 1) {
    expected = fmt::format("`{}`", words[0]);
  } else if (words.size() == 2) {
    expected = fmt::format("`{}` or `{}`", words[0], words[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", words[i]);
    }
  }
  return r.fail(DecodeError::Kind::UnknownVariant,
                fmt::format("unknown variant `{}`, expected {}", lossy_utf8(word), expected));
}

// Covers the opposite case to invalid_length: the decoders call it when an array still has
// elements after the last expected one.
bool length_mismatch(Reader& r, std::size_t count) {
  return r.fail(DecodeError::Kind::LengthMismatch, fmt::format("array longer than the {} elements expected", count));
}

}  // namespace lumvik::codec
