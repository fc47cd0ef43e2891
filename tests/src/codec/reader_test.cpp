/*
 * Checks a MessagePack reader and writer at the level of single values, below any message type.
 * The input is spelled out with wire and handed to a Reader, whose next fills a Head; the family
 * in that Head tells which of its other fields hold the value. Further tests pin the reader's
 * lasting failure state, the nesting budget that stops both enter and skip with DepthLimit, and
 * the wording of error texts. The writer test goes the other way and compares the bytes appended
 * to an output buffer.
 */
#include "src/codec/reader.h"

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "tests/src/codec/wire_text.h"

namespace {
namespace reader_test {

using namespace lumvik;
using namespace lumvik::codec;
using lumvik::testing::repeat;
using lumvik::testing::wire;
using lumvik::testing::operator+;

TEST(Reader, ClassifiesEveryFirstByte) {
  struct Case {
    const char* bytes;
    Family family;
    // Holds the value for Uint rows, but the element count for Array and Map and the payload
    // length for Str, Bin and Ext. For "c7 02 07 01 02" it is 2, since the type byte 07 is not
    // part of the payload.
    std::uint64_t uint;
    std::int64_t sint;
  };
  // The family follows the head byte and not the sign: d0 05 is Int with 5 in sint, while 05 alone
  // would be Uint.
  const Case cases[] = {
      {"00", Family::Uint, 0, 0},
      {"7f", Family::Uint, 127, 0},
      {"cc 80", Family::Uint, 128, 0},
      {"cd 01 2c", Family::Uint, 300, 0},
      {"ce 00 01 00 00", Family::Uint, 65536, 0},
      {"cf ff ff ff ff ff ff ff ff", Family::Uint, 18446744073709551615u, 0},
      {"ff", Family::Int, 0, -1},
      {"e0", Family::Int, 0, -32},
      {"d0 05", Family::Int, 0, 5},
      {"d0 80", Family::Int, 0, -128},
      {"d1 ff 7f", Family::Int, 0, -129},
      {"d2 80 00 00 00", Family::Int, 0, -2147483648},
      {"d3 80 00 00 00 00 00 00 00", Family::Int, 0, std::numeric_limits<std::int64_t>::min()},
      {"c0", Family::Nil, 0, 0},
      {"c3", Family::Bool, 0, 0},
      {"93", Family::Array, 3, 0},
      {"dc 00 10", Family::Array, 16, 0},
      {"dd 00 01 00 00", Family::Array, 65536, 0},
      {"82", Family::Map, 2, 0},
      {"de 00 10", Family::Map, 16, 0},
      {"df 00 00 00 01", Family::Map, 1, 0},
      {"a2 \"xy\"", Family::Str, 2, 0},
      {"c4 01 ff", Family::Bin, 1, 0},
      {"d4 07 01", Family::Ext, 1, 0},
      {"c7 02 07 01 02", Family::Ext, 2, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    Reader r(bytes);
    Head h;
    ASSERT_TRUE(r.next(h)) << c.bytes;
    EXPECT_EQ(h.family, c.family) << c.bytes;
    // Only the field that belongs to the family is compared, so the Nil and Bool rows check the
    // family alone.
    if (c.family == Family::Uint) {
      EXPECT_EQ(h.uint, c.uint) << c.bytes;
    }
    if (c.family == Family::Int) {
      EXPECT_EQ(h.sint, c.sint) << c.bytes;
    }
    if (c.family == Family::Array || c.family == Family::Map) {
      EXPECT_EQ(h.count, c.uint) << c.bytes;
    }
    if (c.family == Family::Str || c.family == Family::Bin || c.family == Family::Ext) {
      EXPECT_EQ(h.bytes.size(), c.uint) << c.bytes;
    }
    // For Str, Bin and Ext the payload is consumed with the head. For Array and Map only the count
    // is: 93 announces three elements that are not there, and next still succeeds.
    EXPECT_EQ(r.remaining(), 0u) << c.bytes;
  }
}

TEST(Reader, FloatsKeepTheirBits) {
  // The bytes are 0.5 in binary32 and 1.5 in binary64. Both are exact, so plain equality works,
  // and both arrive in real with only the family telling the widths apart.
  const auto f32 = wire("ca 3f 00 00 00");
  const auto f64 = wire("cb 3f f8 00 00 00 00 00 00");
  Head h;
  Reader a(f32);
  ASSERT_TRUE(a.next(h));
  EXPECT_EQ(h.family, Family::Float32);
  EXPECT_EQ(h.real, 0.5);
  Reader b(f64);
  ASSERT_TRUE(b.next(h));
  EXPECT_EQ(h.family, Family::Float64);
  EXPECT_EQ(h.real, 1.5);
}

TEST(Reader, RefusesTruncatedValuesAndTheUnusedByte) {
  // Apart from the empty input and c1, each row announces more than it holds: a3 'a' promises
  // three bytes and has two, the header a1 and the letter.
  for (const char* bytes : {"", "cd 01", "a3 'a'", "c4 05 01", "cb 3f", "d7 01 02", "dc 00", "c1"}) {
    const auto b = wire(bytes);
    Reader r(b);
    Head h;
    EXPECT_FALSE(r.next(h)) << bytes;
    EXPECT_TRUE(r.failed());
  }
  const auto c1 = wire("c1");
  Reader r(c1);
  Head h;
  EXPECT_FALSE(r.next(h));
  EXPECT_EQ(r.error().kind, DecodeError::Kind::ReservedByte);
}

TEST(Reader, KeepsTheFirstFailure) {
  const auto b = wire("");
  Reader r(b);
  // fail returns false, so a decoding step can record its reason and return in one expression. The
  // second call leaves the stored description alone, so the first cause is what gets reported.
  EXPECT_FALSE(r.fail(DecodeError::Kind::MissingField, "missing field `x`"));
  EXPECT_FALSE(r.fail(DecodeError::Kind::EndOfInput, "later"));
  EXPECT_EQ(r.error().description, "missing field `x`");
  Head h;
  EXPECT_FALSE(r.next(h));
}

TEST(Reader, SkipsWholeValuesWithinTheNestingBudget) {
  // Mixes a map, arrays, an ext and a bin. The trailing 2a proves that skip stopped exactly at the
  // end of the map, because any miscounted byte would make the next value something other than 42.
  const auto value = wire("82 'a' 92 01 d4 01 02 'b' 81 c0 c4 02 00 00") + wire("2a");
  Reader r(value);
  ASSERT_TRUE(r.skip());
  Head h;
  ASSERT_TRUE(r.next(h));
  EXPECT_EQ(h.uint, 42u);

  // 1023 containers inside one another can be skipped; the 1024th is refused.
  const auto deep_ok = repeat("91", 1022) + wire("90");
  Reader ok(deep_ok);
  EXPECT_TRUE(ok.skip());
  const auto too_deep = repeat("91", 1023) + wire("90");
  Reader refused(too_deep);
  EXPECT_FALSE(refused.skip());
  EXPECT_EQ(refused.error().kind, DecodeError::Kind::DepthLimit);

  // A container skipped on the way gives its unit back.
  const auto wide = repeat("92 90", 1) + wire("90");
  Reader w(wide);
  EXPECT_TRUE(w.skip());
}

TEST(Reader, BudgetCountsEnteredContainers) {
  const auto empty = wire("");
  Reader r(empty);
  // enter reads no bytes, so an empty input will do. The last unit cannot be taken: kNestingBudget
  // - 1 calls succeed and the next one fails.
  for (int i = 0; i < Reader::kNestingBudget - 1; ++i) ASSERT_TRUE(r.enter()) << i;
  EXPECT_FALSE(r.enter());
  EXPECT_EQ(r.error().kind, DecodeError::Kind::DepthLimit);
}

TEST(Reader, FoundTexts) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // A string that is not valid UTF-8, such as a1 ff, is described as a byte array.
  const Case cases[] = {
      {"c0", "unit value"},
      {"c3", "boolean `true`"},
      {"05", "integer `5`"},
      {"ff", "integer `-1`"},
      {"cb 3f f8 00 00 00 00 00 00", "floating point `1.5`"},
      {"a2 61 22", R"(string "a\"")"},
      {"a1 ff", "byte array"},
      {"c4 00", "byte array"},
      {"90", "sequence"},
      {"80", "map"},
      {"d4 01 00", "newtype struct"},
  };
  for (const auto& c : cases) {
    const auto b = wire(c.bytes);
    Reader r(b);
    Head h;
    ASSERT_TRUE(r.next(h));
    EXPECT_EQ(found_text(h), c.text);
  }
}

TEST(Reader, UnknownVariantListsTheWords) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"applied", "conflict"};
  const std::string_view four[] = {"single", "stack", "tabs", "fullscreen"};
  const auto b = wire("");
  Reader r1(b), r2(b), r3(b), r4(b);
  unknown_variant(r1, "x", one);
  unknown_variant(r2, "x", two);
  unknown_variant(r3, "Stack", four);
  // The literal is split because a hex escape takes as many hex digits as follow, so "\xffa" would
  // be read as one escape. The invalid byte comes out as U+FFFD, the bytes ef bf bd.
  unknown_variant(r4,
                  "\xff"
                  "a",
                  two);
  EXPECT_EQ(r1.error().description, "unknown variant `x`, expected `a`");
  EXPECT_EQ(r2.error().description, "unknown variant `x`, expected `applied` or `conflict`");
  EXPECT_EQ(r3.error().description, "unknown variant `Stack`, expected one of `single`, `stack`, `tabs`, `fullscreen`");
  EXPECT_EQ(r4.error().description,
            "unknown variant `\xef\xbf\xbd"
            "a`, expected `applied` or `conflict`");
}

TEST(Writer, ShortestForms) {
  struct Case {
    std::int64_t value;
    const char* bytes;
  };
  // Values from zero up use the unsigned forms even through signed_integer, hence cc 80 for 128.
  const Case signed_cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "cc 80"},
      {255, "cc ff"},
      {256, "cd 01 00"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0 df"},
      {-128, "d0 80"},
      {-129, "d1 ff 7f"},
      {-32769, "d2 ff ff 7f ff"},
      {65536, "ce 00 01 00 00"},
  };
  for (const auto& c : signed_cases) {
    Bytes out;
    Writer w(out);
    w.signed_integer(c.value);
    EXPECT_EQ(out, wire(c.bytes)) << c.value;
  }
  Bytes out;
  Writer w(out);
  // 4294967296 is 2^32, one more than the four-byte form holds. The text has 32 bytes, one too
  // many for a one-byte header, so d9 20 precedes it.
  w.unsigned_integer(4294967296u);
  w.float64(2.0);
  w.text(std::string(32, 'x'));
  EXPECT_EQ(out, wire("cf 00 00 00 01 00 00 00 00 cb 40 00 00 00 00 00 00 00 d9 20") + Bytes(32, 'x'));
}

}  // namespace reader_test
}  // namespace
