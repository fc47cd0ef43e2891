// What a hostile message can make the codec take: memory reserved for lists, counted through
// the test program's operator new (tests/src/codec/allocation_count.h).
#include <cstddef>

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "tests/src/codec/allocation_count.h"
#include "tests/src/codec/wire_text.h"

namespace lumvik::codec {
namespace {
namespace memory_test {

using lumvik::testing::operator+;
using lumvik::testing::repeat;
using lumvik::testing::wire;

// The bytes that `body` asks of operator new.
template <class F>
std::size_t allocated_by(F body) {
  lumvik::testing::start_counting_allocations();
  body();
  return lumvik::testing::stop_counting_allocations();
}

// Nil bytes after a message's value, so that the bytes left never limit what is reserved.
Bytes padded(Bytes message, std::size_t padding) {
  message.resize(message.size() + padding, 0xc0);
  return message;
}

TEST(CodecMemory, NestedListsReserveFromOneBudgetForTheWholeMessage) {
  // A script-state write of about 51 KB whose value nests lists 1022 deep, each announcing
  // 65535 elements: every level reserving its own cap would take gigabytes.
  const Bytes message = padded(
      wire("81 'ScriptState' 81 'Write' 83 'key' 'k' 'value'") + repeat("81 'List' dc ff ff", 1022) + wire("'Null'"),
      40000);
  std::optional<std::expected<Request, DecodeError>> result;
  const std::size_t bytes = allocated_by([&] { result.emplace(decode_request(message)); });
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, DecodeError::Kind::InvalidType);
  EXPECT_LT(bytes, 2 * message.size() + 64 * 1024);
}

TEST(CodecMemory, AListReservesAtMostOneMebibyteOfItsElements) {
  // 65535 window records announced in a 2 MB answer: at most 1 MiB of records is reserved.
  const Bytes message = padded(wire("81 'Query' 81 'OnScreen' dc ff ff"), 2 << 20);
  std::optional<std::expected<Response, DecodeError>> result;
  const std::size_t bytes = allocated_by([&] { result.emplace(decode_response(message)); });
  ASSERT_FALSE(result->has_value());
  EXPECT_LE(bytes, Reader::kReserveBudget + 64 * 1024);
  EXPECT_GE(bytes, Reader::kReserveBudget / 2);

  // A message reserves no more than its own size: the same list in a small message.
  const Bytes small = padded(wire("81 'Query' 81 'OnScreen' dc ff ff"), 1000);
  EXPECT_LT(allocated_by([&] { result.emplace(decode_response(small)); }), 64 * 1024);
}

TEST(CodecMemory, ReaderSpendsItsReservationBudget) {
  const Bytes message(3000, 0xc0);
  Reader reader(message);
  EXPECT_EQ(reader.reserve_room(100, 8), 100U);   // 800 bytes
  EXPECT_EQ(reader.reserve_room(1000, 8), 275U);  // the 2200 left of the message's 3000
  EXPECT_EQ(reader.reserve_room(1000, 1), 0U);
  EXPECT_EQ(reader.reserved(), 3000U);
}

}  // namespace memory_test
}  // namespace
}  // namespace lumvik::codec
