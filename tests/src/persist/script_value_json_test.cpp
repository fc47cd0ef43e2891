// The client's conversions between script values and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "src/persist/script_state_json.h"

namespace lumvik::persist {
namespace {
namespace script_value_json_test {

// Checks both directions of the conversion: JSON text into ScriptValue, and ScriptValue back into
// JSON. typed parses the text under the client's nesting limit and converts the root; a failed
// parse is recorded as a test failure and gives a default value, so the remaining cases still run.
// The second test writes values in a plain and a tagged form, then compares the tagged tree with
// what compact_script_entries writes.
ScriptValue typed(std::string_view text) {
  auto doc = util::read_json_text(text, util::kClientNestingLimit);
  EXPECT_TRUE(doc) << text;
  return doc ? json_to_script_value(doc->root()) : ScriptValue{};
}

TEST(ScriptValueJson, TypedTextBecomesScriptValues) {
  using V = ScriptValue;
  struct Case {
    std::string_view text;
    ScriptValue value;
  };
  // A whole number stays Int while it fits 64 signed bits: 9223372036854775807 is Int, one more
  // becomes Float. A point or exponent makes a Float even of a whole value, so 1e2 is 100.0.
  const Case cases[] = {
      {"9223372036854775807", V{V::Int{std::numeric_limits<std::int64_t>::max()}}},
      {"9223372036854775808", V{V::Float{9223372036854775808.0}}},
      {"-1", V{V::Int{-1}}},
      {"-9223372036854775808", V{V::Int{std::numeric_limits<std::int64_t>::min()}}},
      {"1.5", V{V::Float{1.5}}},
      {"1e2", V{V::Float{100.0}}},
      {"3", V{V::Int{3}}},
      {"3.0", V{V::Float{3.0}}},
      {"null", V{V::Null{}}},
      {"true", V{V::Bool{true}}},
      {"\"a\\nb\"", V{V::Str{"a\nb"}}},
      {"[1, \"x\"]", V{V::List{{V{V::Int{1}}, V{V::Str{"x"}}}}}},
      {R"({"b": 1, "a": 2, "b": 3})", V{V::Map{{{"a", V{V::Int{2}}}, {"b", V{V::Int{3}}}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(typed(c.text), c.value) << c.text;
  // Keys come in ascending order whatever the typed order.
  const auto map = std::get<V::Map>(typed(R"({"b": 1, "a": 2})").value);
  EXPECT_EQ(map.entries.begin()->first, "a");
}

TEST(ScriptValueJson, PlainAndTaggedForms) {
  using V = ScriptValue;
  struct Case {
    ScriptValue value;
    std::string plain;
    std::string tagged;
  };
  // JSON has no NaN or infinity, so both become null; only the tagged form still shows that the
  // value was a Float.
  const Case cases[] = {
      {V{V::Float{std::nan("")}}, "null", R"({"Float":null})"},
      {V{V::Float{-INFINITY}}, "null", R"({"Float":null})"},
      {V{V::Float{2.0}}, "2.0", R"({"Float":2.0})"},
      {V{V::Int{2}}, "2", R"({"Int":2})"},
      {V{V::Int{-2}}, "-2", R"({"Int":-2})"},
      {V{V::Null{}}, "null", R"("Null")"},
      {V{V::Map{{{"x", V{V::Int{1}}}}}}, R"({"x":1})", R"({"Map":{"x":{"Int":1}}})"},
      {V{V::List{{V{V::Bool{true}}, V{V::Str{"s"}}}}}, R"([true,"s"])", R"({"List":[{"Bool":true},{"Str":"s"}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script_value_to_json(c.value).dump(), c.plain) << c.plain;
    EXPECT_EQ(script_value_json_tree(c.value).dump(), c.tagged) << c.tagged;
  }
  // The tree is the file's tagged form.
  const ScriptValue nested{V::Map{{{"k", V{V::List{{V{V::Float{0.5}}, V{V::Null{}}}}}}}}};
  // compact_script_entries takes the entries without their enclosing value, so its text is
  // compared with what stands under "Map".
  const auto compact = compact_script_entries({{"k", std::get<V::Map>(nested.value).entries.at("k")}});
  ASSERT_TRUE(compact);
  EXPECT_EQ(script_value_json_tree(nested)["Map"].dump(), *compact);
}

}  // namespace script_value_json_test
}  // namespace
}  // namespace lumvik::persist
