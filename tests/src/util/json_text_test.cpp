// The JSON text reader of the program's files and of the client, and the float form of the
// JSON texts the program writes.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "src/types/text_format.h"
#include "src/util/json_text.h"

namespace lumvik::util {
namespace {
namespace json_text_test {

// Folds success and failure into one string, "read" or the error text, so that a table can compare
// either with a single check. The limit for files applies unless a test passes another.
std::string failure_of(std::string_view text, int limit = kFileNestingLimit) {
  auto read = read_json_text(text, limit);
  return read ? std::string("read") : read.error().text();
}

// Lines and columns count from 1. When the text ends too soon, the position is the last character
// read, so empty input gives column 0; when a character is wrong, the position is that character,
// as in "[1 2]", where the 2 stands in column 4.
TEST(JsonText, SyntaxFailuresCarryTheProgramsMessageAndPosition) {
  struct Case {
    std::string_view text;
    std::string failure;
  };
  // Neighbouring cases separate failures that look alike. "tr" ends too early, while "[nulx]" has
  // a wrong letter. "[01]" fails at the 1, because a number that starts with 0 is complete after
  // it. A comma before a closing bracket has its own message, unlike "[,1]", where a value is
  // missing.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a list at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"tr", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1 \"x\"]", "expected `,` or `]` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"{\"a\": tru}", "expected ident at line 1 column 10"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"{\n  \"a\": [1,\n  2 3]\n}", "expected `,` or `]` at line 3 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.failure) << c.text;
}

// Opens and closes the given number of arrays, so 2 gives "[[]]".
std::string nested_arrays(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

// The limit is the number of levels still accepted: 127 for files and 128 for the client. The
// failure points at the first bracket that goes one too deep, hence column 128 for 128 arrays
// under the file limit.
TEST(JsonText, NestingStopsAtTheLimit) {
  EXPECT_EQ(failure_of(nested_arrays(127)), "read");
  EXPECT_EQ(failure_of(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(failure_of(nested_arrays(128), kClientNestingLimit), "read");
  EXPECT_EQ(failure_of(nested_arrays(129), kClientNestingLimit), "recursion limit exceeded at line 1 column 129");
  // Far beyond any limit, the reader stops without descending further.
  EXPECT_EQ(failure_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  const std::string objects = R"({"a":{"a":{"a":1}}})";
  // Objects count as levels just like arrays. The third brace stands in column 11 and exceeds a
  // limit of 2, while a limit of 3 lets the same text through.
  EXPECT_EQ(failure_of(objects, 2), "recursion limit exceeded at line 1 column 11");
  EXPECT_EQ(failure_of(objects, 3), "read");
}

// Each value remembers where its last character stood, so that a later complaint about its type
// can point into the file. The layout of this text matters, since extra spaces would shift the
// expected columns.
TEST(JsonText, ValuesAndWhereTheyEnded) {
  const std::string text = "{\n  \"a\": [1, {\"b\": true}, \"x\"],\n  \"n\": -2,\n  \"f\": 1.5e3,\n  \"u\": 18446744073709551615\n}  ";
  auto doc = read_json_text(text, kFileNestingLimit);
  ASSERT_TRUE(doc) << doc.error().text();
  const auto& root = doc->root();
  EXPECT_EQ(root["a"][1]["b"], true);
  EXPECT_TRUE(root["n"].is_number_integer());
  EXPECT_EQ(root["n"].get<std::int64_t>(), -2);
  EXPECT_TRUE(root["f"].is_number_float());
  // The largest unsigned 64-bit number fits neither a signed integer nor a double exactly, so it
  // must be kept as unsigned.
  EXPECT_EQ(root["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  struct Case {
    const nlohmann::json* node;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {&root["a"][0], 2, 9},   {&root["a"][1], 2, 22}, {&root["a"][2], 2, 27},
      {&root["a"], 2, 28},     {&root["n"], 3, 9},     {&root["f"], 4, 12},
      {&root, 6, 1},
  };
  // The table holds pointers into the document, so doc must stay alive and unchanged while the
  // loop runs.
  for (const auto& c : cases) {
    const auto at = doc->end_of(*c.node);
    EXPECT_EQ(at.line, c.line) << c.node->dump();
    EXPECT_EQ(at.column, c.column) << c.node->dump();
  }
  // error_at adds the end position of the given value to a message, here column 9, where the 2 of
  // -2 stands.
  EXPECT_EQ(doc->error_at(root["n"], "invalid type: integer `-2`, expected u32").text(),
            "invalid type: integer `-2`, expected u32 at line 3 column 9");
  EXPECT_TRUE(doc->repeated_keys(root).empty());
}

// A repeated key is not a syntax error: the last value wins, and each repeat is recorded with the
// object it belongs to, so that the caller can decide what to do about it.
TEST(JsonText, RepeatedKeysKeepTheLastValueAndAreReported) {
  auto doc = read_json_text(R"({"k": 1, "m": {"x": 1, "x": 2, "x": 3}, "k": 2, "e": 1, "e": 2})", kFileNestingLimit);
  ASSERT_TRUE(doc);
  const auto& root = doc->root();
  EXPECT_EQ(root["k"], 2);
  EXPECT_EQ(root["m"]["x"], 3);
  EXPECT_EQ(root["e"], 2);
  // Every repeat of every key, in the order of the text, just after the repeated key.
  const auto outer = doc->repeated_keys(root);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].key, "k");
  // Column 43 is the closing quote of the second "k", and 59 that of the second "e".
  EXPECT_EQ(outer[0].at.column, 43u);
  EXPECT_EQ(outer[1].key, "e");
  EXPECT_EQ(outer[1].at.column, 59u);
  const auto inner = doc->repeated_keys(root["m"]);
  // Three entries named "x" give two repeats, since the first one repeats nothing.
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].key, "x");
  EXPECT_EQ(inner[0].at.column, 26u);
  EXPECT_EQ(inner[1].at.column, 34u);
  EXPECT_TRUE(doc->repeated_keys(root["k"]).empty());

  // A record asks for the first repeat of one of its fields, whatever repeats before it.
  static constexpr std::array<std::string_view, 2> kFields{"e", "m"};
  // "k" repeats earlier in the text but is not among the fields asked for, so the answer is "e".
  // "m" occurs once, and asking for it alone gives a null pointer.
  const auto* field = doc->repeated_field(root, kFields);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->key, "e");
  static constexpr std::array<std::string_view, 1> kOther{"m"};
  EXPECT_EQ(doc->repeated_field(root, kOther), nullptr);
}

// The positional range reaches one step lower here than in the debug text: 0.00001 is written out,
// where float_text gives 1e-5, and the exponent starts at 1e-6. The upper end is the same, with
// 1e16 the first to use an exponent.
TEST(JsonFloatText, ShortestRoundTripPositionalFromExponentMinus5To15) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The digits are the fewest that still name the exact double, so 0.1 + 0.2 shows its rounding
  // error instead of being tidied to 0.3.
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {-123.25, "-123.25"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_float_text(c.value), c.text);
    // What is written reads back as the same value.
    auto doc = read_json_text(json_float_text(c.value), kFileNestingLimit);
    ASSERT_TRUE(doc) << c.text;
    // Exact equality is intended, as the shortest digits must lose nothing. It can't see a lost
    // sign on -0.0, which equals 0.0; the text comparison above covers that.
    EXPECT_EQ(doc->root().get<double>(), c.value) << c.text;
  }
}

}  // namespace json_text_test
}  // namespace
}  // namespace lumvik::util
