/*
 * Checks the compile-time descriptions of records, variants and enumerations from which the debug
 * text and the wire encoding are both derived. Two local types mark the extremes, a record with
 * forty fields and one with none, and are printed and encoded; the program's own types are checked
 * mostly through static_assert, so a mismatch there stops the build instead of failing a test. The
 * positions used in those checks follow the order of declaration in each description, so inserting
 * or moving an entry means updating them.
 */
#include "src/types/describe.h"

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "src/types/message_text.h"
#include "src/types/window_set.h"

namespace {
namespace describe_test {

// A wide record described by the macro: every field prints, in order.
struct Wide {
  // Each default equals the number in the field's name, so a swapped or skipped field shows in the
  // printed text.
  int f00 = 0, f01 = 1, f02 = 2, f03 = 3, f04 = 4, f05 = 5, f06 = 6, f07 = 7, f08 = 8, f09 = 9;
  int f10 = 10, f11 = 11, f12 = 12, f13 = 13, f14 = 14, f15 = 15, f16 = 16, f17 = 17, f18 = 18, f19 = 19;
  int f20 = 20, f21 = 21, f22 = 22, f23 = 23, f24 = 24, f25 = 25, f26 = 26, f27 = 27, f28 = 28, f29 = 29;
  int f30 = 30, f31 = 31, f32 = 32, f33 = 33, f34 = 34, f35 = 35, f36 = 36, f37 = 37, f38 = 38, f39 = 39;
  // Needed by the round trip below, which compares the decoded record with a fresh one.
  bool operator==(const Wide&) const = default;
};

LUMVIK_DESCRIBE_RECORD(Wide, f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17,
                       f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36,
                       f37, f38, f39)

struct Empty {
  bool operator==(const Empty&) const = default;
};

// Described by hand with a name and no fields, the counterpart to the macro used for Wide.
constexpr auto describe(lumvik::desc::type_t<Empty>) { return lumvik::desc::record<Empty>("Empty"); }

using namespace lumvik;

TEST(Describe, MacroRecordsKeepEveryFieldInOrder) {
  constexpr const auto& d = desc::description<describe_test::Wide>;
  static_assert(desc::description_t<describe_test::Wide>::field_count == 40);
  static_assert(d.name == "Wide");
  static_assert(std::get<39>(d.fields).name == "f39");
  const std::string text = debug_string(describe_test::Wide{});
  EXPECT_TRUE(text.starts_with("Wide { f00: 0, f01: 1, "));
  EXPECT_TRUE(text.ends_with("f38: 38, f39: 39 }"));
  // A MessagePack map of up to 15 entries fits its count into one byte, so forty fields force the
  // longer header. Decoding must then restore all forty values.
  const auto bytes = codec::encode_message(describe_test::Wide{});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[0], 0xde);  // map 16: forty entries
  EXPECT_EQ(codec::decode_message<describe_test::Wide>(*bytes), describe_test::Wide{});
}

TEST(Describe, RecordWithoutFieldsPrintsItsName) {
  EXPECT_EQ(debug_string(describe_test::Empty{}), "Empty");
  EXPECT_EQ(debug_string(describe_test::Empty{}, true), "Empty");
  // 0x80 is the MessagePack map with zero entries: a record without fields still encodes as a map,
  // not as nothing.
  EXPECT_EQ(codec::encode_message(describe_test::Empty{}), codec::Bytes{0x80});
}

// ops is described but marked as not on the wire, so 3 fields leave 2 to encode. It still appears
// in debug text.
TEST(Describe, MemoryOnlyFieldsAreCountedOutOfTheWire) {
  constexpr const auto& d = desc::description<WindowSet>;
  static_assert(desc::description_t<WindowSet>::field_count == 3);
  static_assert(desc::wire_field_count(d) == 2);
  static_assert(std::get<2>(d.fields).name == "ops" && !std::get<2>(d.fields).on_wire);
  static_assert(std::get<2>(desc::description<ColumnSet>.fields).expecting == "usize");
  static_assert(std::get<4>(desc::description<QueryState>.fields).defaulted);
}

TEST(Describe, VariantsAndEnumerations) {
  constexpr const auto& op = desc::description<Operation>;
  // With 31 alternatives the last index is 30, which the CopyRule check below uses to pin the end
  // of the list.
  static_assert(desc::description_t<Operation>::count == 31);
  static_assert(std::get<10>(op.alternatives).word == "to_display");
  static_assert(std::get<10>(op.alternatives).shape == desc::Shape::Tuple);
  static_assert(std::get<30>(op.alternatives).name == "CopyRule");
  constexpr const auto& kind = desc::description<ColumnKind>;
  static_assert(kind.index_of(ColumnKind::Fullscreen) == 3);
  static_assert(kind.values[3].word == "fullscreen");

  std::string seen;
  const Operation to_display{Operation::ToDisplay{2, MoveFocus::Stay}};
  // The visitor receives the description that belongs to the alternative held at run time, here
  // ToDisplay, and its word is copied out to show which one was chosen.
  desc::visit_alternative(op, to_display, [&](const auto& alt, const auto&) { seen = alt.word; });
  EXPECT_EQ(seen, "to_display");
}

}  // namespace describe_test
}  // namespace
