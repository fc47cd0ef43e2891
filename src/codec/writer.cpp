/*
 * Puts floats, texts and container headers into the writer's byte buffer, checking that each
 * length fits 32 bits before its header goes out.
 */
#include "src/codec/writer.h"

#include <bit>
#include <limits>
#include <stdexcept>

namespace lumvik::codec {
namespace {

std::uint32_t checked_length(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("MessagePack length over 32 bits");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void Writer::float64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  char bytes[9];
  bytes[0] = static_cast<char>(0xcb);
  // Most significant byte first: i = 0 shifts by 56, i = 7 by 0. 1.5 is written as cb 3f f8 and
  // six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
  buffer_.write(bytes, sizeof bytes);
}

void Writer::text(std::string_view v) {
  packer_.pack_str(checked_length(v.size()));
  packer_.pack_str_body(v.data(), static_cast<std::uint32_t>(v.size()));
}

void Writer::array_header(std::size_t count) { packer_.pack_array(checked_length(count)); }
void Writer::map_header(std::size_t count) { packer_.pack_map(checked_length(count)); }

}  // namespace lumvik::codec
