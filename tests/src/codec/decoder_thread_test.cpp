// A decoder thread has the stack that the deepest legal message needs.
#include "src/codec/decoder_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "tests/src/codec/wire_text.h"

namespace lumvik::codec {
namespace {
namespace decoder_thread_test {

using lumvik::testing::operator+;
using lumvik::testing::repeat;
using lumvik::testing::wire;

// Must be called on the thread being measured, since it asks about pthread_self(). A failed query
// gives 0, which cannot satisfy a lower bound above zero.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(DecoderThread, DecodesTheDeepestLegalMessagesOnItsOwnStack) {
  // A script-state write whose value nests 1022 lists or maps: the most a request holds.
  const auto write_of = [](std::string_view level) {
    // Each level is a one-entry map holding a one-element container, so nothing needs closing:
    // after the innermost 'Null' the bytes resume in the three-entry map with 'expected'.
    return wire("81 'ScriptState' 81 'Write' 83 'key' 'k' 'value'") + repeat(level, 1022) +
           wire("'Null' 'expected' 'anything'");
  };
  const Bytes lists = write_of("81 'List' 91");
  const Bytes maps = write_of("81 'Map' 81 'k'");
  // A value answer holds 1023 lists.
  const Bytes answer = wire("81 'ScriptState' 81 'Value'") + repeat("81 'List' 91", 1023) + wire("'Null'");

  // These start at values that fail the checks below, so a body that never ran is noticed. The
  // thread writes them unsynchronized, so they may be read only after join().
  std::size_t stack = 0;
  bool lists_read = false;
  bool maps_read = false;
  bool answer_read = false;
  DecoderThread thread([&] {
    stack = own_stack_size();
    lists_read = decode_request(lists).has_value();
    maps_read = decode_request(maps).has_value();
    answer_read = decode_response(answer).has_value();
  });
  EXPECT_TRUE(thread.joinable());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_GE(stack, kDecoderStackBytes);
  EXPECT_TRUE(lists_read);
  EXPECT_TRUE(maps_read);
  EXPECT_TRUE(answer_read);
}

TEST(DecoderThread, AMovedThreadIsJoinedOnceByItsLastOwner) {
  int runs = 0;
  {
    DecoderThread first([&] { ++runs; });
    DecoderThread second(std::move(first));
    EXPECT_FALSE(first.joinable());
    EXPECT_TRUE(second.joinable());
  }
  // `runs` is read without a lock, which relies on the block's end having joined the thread
  // through `second`, destroyed before the emptied `first`.
  EXPECT_EQ(runs, 1);
}

}  // namespace decoder_thread_test
}  // namespace
}  // namespace lumvik::codec
