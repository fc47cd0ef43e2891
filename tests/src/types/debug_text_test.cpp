/*
 * Checks the text that debug_string, float_text and quoted_text produce for messages, state,
 * scripts and errors, comparing whole strings so that a changed name, space or order shows up.
 * Small values are built by hand, some through the helpers at the top, and printed on one line or,
 * with a second argument of true, over several lines. Later tests reach the same text through fmt,
 * and through a DebugSink that refuses writes, to show that printing stops there. The last test
 * goes the other way and reads direction words back into values.
 */
#include "src/types/message_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ecs/entity.h"
#include "src/errors.h"
#include "src/types/commands.h"
#include "src/types/messages.h"
#include "src/types/script_value.h"
#include "src/types/state.h"
#include "src/types/window_set.h"

namespace {
namespace debug_text_test {

using namespace lumvik;

// The braces pick the Int alternative explicitly, so the value prints as Int(1) rather than as a
// bare number.
ScriptValue int_value(std::int64_t v) { return ScriptValue{ScriptValue::Int{v}}; }

// Shared by the one-line, multi-line and sink tests. A changed value here must be followed in both
// expected texts, and the sink test also relies on this record being written in more than eleven
// pieces.
DesktopState desktop_seven() {
  return DesktopState{.space_id = 7,
                      .uuid = "A1",
                      .display_id = 1,
                      .number = 2,
                      .space_index = 1,
                      .kind = DesktopKindState{DesktopKindState::Desktop{}},
                      .active = true};
}

// Covers the shapes the printer tells apart: a record prints as Name { field: value }, a tuple
// alternative as Name(a, b), and an alternative without data as its bare name. An optional shows
// as None or Some(...), so an outer optional around a null script value stays visible, as in
// Exactly(Some(Null)) against Value(None).
TEST(DebugText, RecordsVariantsAndOptionals) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // Each text is printed while the table is being built, and the loop below only compares. Some
  // inputs are chosen for what they must not do: the map is given as b, a yet prints a first, and
  // the ratio 1.0 keeps its fraction so that it can't be taken for an integer.
  const Case cases[] = {
      {debug_string(desktop_seven()),
       R"(DesktopState { space_id: 7, uuid: "A1", display_id: 1, number: Some(2), space_index: 1, kind: Desktop, active: true })"},
      {debug_string(VirtualWorkspaceState{1, 5, true, false, {}}),
       "VirtualWorkspaceState { number: 1, native_workspace_id: 5, active: true, shown: false, windows: [] }"},
      {debug_string(ActiveState{}),
       "ActiveState { display_id: None, native_workspace_id: None, desktop_number: None, "
       "virtual_workspace_number: None, focused_window_id: None, focused_bundle_id: None, focused_app_name: None, "
       "focused_window_title: None }"},
      {debug_string(LayoutOp{LayoutOp::Focus{-1}}), "Focus(-1)"},
      {debug_string(LayoutOp{LayoutOp::Swap{3, 5}}), "Swap(3, 5)"},
      {debug_string(LayoutOp{LayoutOp::SetWidth{3, 1.0}}), "SetWidth { window: 3, ratio: 1.0 }"},
      {debug_string(LayoutOp{LayoutOp::SetWidth{3, 0.5}}), "SetWidth { window: 3, ratio: 0.5 }"},
      {debug_string(LayoutOp{LayoutOp::SetWidth{3, 1e-5}}), "SetWidth { window: 3, ratio: 1e-5 }"},
      {debug_string(LayoutOp{LayoutOp::SetFrame{9, Frame{-5, 30, 800, 600}}}),
       "SetFrame { window: 9, frame: Frame { x: -5, y: 30, width: 800, height: 600 } }"},
      {debug_string(OpOutcome{OpOutcome::Applied{}}), "Applied"},
      {debug_string(WriteOutcome{WriteOutcome::Applied{true}}), "Applied { changed: true }"},
      {debug_string(ScriptStateWrite{.key = "k", .value = std::nullopt, .expected = Expected{Expected::Anything{}}}),
       R"(ScriptStateWrite { key: "k", value: None, expected: Anything })"},
      {debug_string(Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{std::nullopt}}}}),
       "ScriptState(Value(None))"},
      {debug_string(Response{Response::ScriptState{
           ScriptStateReply{ScriptStateReply::Value{ScriptValue{ScriptValue::List{{int_value(1)}}}}}}}),
       "ScriptState(Value(Some(List([Int(1)]))))"},
      {debug_string(Expected{Expected::Exactly{ScriptValue{ScriptValue::Null{}}}}), "Exactly(Some(Null))"},
      {debug_string(ScriptValue{ScriptValue::Map{{{"b", ScriptValue{}}, {"a", int_value(1)}}}}),
       R"(Map({"a": Int(1), "b": Null}))"},
      {debug_string(Command{Command::Window{Operation{Operation::ToDisplay{2, MoveFocus::Stay}}}}),
       "Window(ToDisplay(2, Stay))"},
      {debug_string(Command{Command::Window{Operation{Operation::Focus{Direction{Direction::Nth{4}}}}}}),
       "Window(Focus(Nth(4)))"},
      {debug_string(Command{Command::Quit{}}), "Quit"},
      {debug_string(Command{Command::Layout{}}), "Layout([])"},
      {debug_string(DesktopOperation{DesktopOperation::Destroy{std::nullopt, true}}),
       "Destroy { target: None, empty_only: true }"},
      {debug_string(DesktopOperation{DesktopOperation::Focus{
           DesktopTarget{DesktopTarget::Direction{Direction{Direction::East{}}, std::nullopt}}}}),
       "Focus(Direction { direction: East, display: None })"},
      {debug_string(Response{Response::Error{"say \"hi\""}}), R"(Error("say \"hi\""))"},
      {debug_string(Request{Request::Query{QueryTarget::VirtualWorkspaces}}), "Query(VirtualWorkspaces)"},
      {debug_string(StateEvent{StateEvent::DisplayChanged{1}}), "DisplayChanged { display_id: Some(1) }"},
      {debug_string(ColumnSet{ColumnKind::Fullscreen, 0.25, 0, {}}),
       "ColumnSet { kind: Fullscreen, width_ratio: 0.25, selected: 0, windows: [] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Keys are given in the reverse of the expected order, so passing needs real sorting. The bytes
// compare as unsigned values: 'Z' is 0x5a, 'z' is 0x7a and 0xc3 comes last. With a signed char
// comparison 0xc3 would be negative and would come first.
TEST(DebugText, MapEntriesPrintInByteOrderOfTheirKeys) {
  // 0xc3 (the lead byte of "\xc3\xa9") sorts after 'z' byte by byte.
  const ScriptValue map{ScriptValue::Map{{{"\xc3\xa9", ScriptValue{}}, {"z", ScriptValue{}}, {"Z", ScriptValue{}}}}};
  EXPECT_EQ(debug_string(map), "Map({\"Z\": Null, \"z\": Null, \"\xc3\xa9\": Null})");
}

TEST(DebugText, OpChainPrintsAsNestedOptionalRecords) {
  // This node ends the chain: its empty prev prints as None, which closes the nesting.
  OpNode first{.op = LayoutOp{LayoutOp::Unstack{4}}, .prev = std::nullopt};
  // The outer node holds Focus(3) and points back to Unstack(4), so the text runs from the head of
  // the chain towards its end. The Box itself leaves no trace in the output; only the optional
  // around it prints, as Some(...).
  std::optional<Box<OpNode>> chain = Box<OpNode>(OpNode{.op = LayoutOp{LayoutOp::Focus{3}}, .prev = Box(first)});
  EXPECT_EQ(debug_string(chain), "Some(OpNode { op: Focus(3), prev: Some(OpNode { op: Unstack(4), prev: None }) })");

  // The same chain inside a WindowSet must print as it does alone, including the ops field that is
  // kept off the wire.
  WindowSet set;
  set.focused = 7;
  set.ops = chain;
  EXPECT_EQ(debug_string(set),
            "WindowSet { displays: [], focused: Some(7), ops: Some(OpNode { op: Focus(3), prev: Some(OpNode { op: "
            "Unstack(4), prev: None }) }) }");
}

// Fixes where the float text changes form. Positional digits are used from 1e-4 up to just below
// 1e16, and an exponent outside that range: 9.9e-5 stays 9.9e-5 while 1e-4 becomes 0.0001, and
// 9999999999999998.0 is written out while the next case up, 1e16, is not.
TEST(DebugText, Floats) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers in positional form keep a ".0", but the exponent form adds none, hence 1e16.
  // Negative zero keeps its sign. The smallest subnormal and the largest finite double must print
  // their shortest digits that still identify the value.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.25, "0.25"},
      {-2.0, "-2.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {1e-5, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {1e-4, "0.0001"},
      {9.9e-5, "9.9e-5"},
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.2345e20, "1.2345e20"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  // Comparing texts rather than numbers matters here: NaN is unequal to itself, and -0.0 equals
  // 0.0, so a numeric comparison would fail on the first and miss the lost sign of the second.
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
  EXPECT_EQ(float_text(0.5f), "0.5");
  // A float must be shortened as a float. Widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(float_text(0.1f), "0.1");
}

TEST(DebugText, TextEscapes) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  // The text with a NUL needs its explicit length of 7 (three letters, the NUL, three letters);
  // built from the literal alone it would end after "nul".
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"it's", R"("it's")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"\xe2\x80\xa8", R"("\u{2028}")"},
      {"bad\xff", R"("bad\x{ff}")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.quoted) << c.quoted;
  // A single character is quoted with apostrophes, so the rule turns round: the apostrophe is
  // escaped and the double quote is not. In a string it is the other way, as "it's" shows above.
  EXPECT_EQ(debug_string('\''), R"('\'')");
  EXPECT_EQ(debug_string('"'), R"('"')");
}

// The second argument of debug_string selects the multi-line form: four spaces for each level, one
// item on each line, and a comma after the last item too. Tuple alternatives and Some open a level
// of their own, so even Some(2) takes three lines.
TEST(DebugText, MultiLineForm) {
  EXPECT_EQ(debug_string(desktop_seven(), true),
            "DesktopState {\n"
            "    space_id: 7,\n"
            "    uuid: \"A1\",\n"
            "    display_id: 1,\n"
            "    number: Some(\n"
            "        2,\n"
            "    ),\n"
            "    space_index: 1,\n"
            "    kind: Desktop,\n"
            "    active: true,\n"
            "}");
  EXPECT_EQ(debug_string(Command{Command::Window{Operation{Operation::ToDisplay{2, MoveFocus::Stay}}}}, true),
            "Window(\n"
            "    ToDisplay(\n"
            "        2,\n"
            "        Stay,\n"
            "    ),\n"
            ")");
  // Mixes the bracket kinds to show that each adds its own level: the Map alternative, its braces,
  // the List alternative and its brackets put the first Int at sixteen spaces.
  ScriptValue map{ScriptValue::Map{{{"k", ScriptValue{ScriptValue::List{{int_value(1), ScriptValue{}}}}}}}};
  EXPECT_EQ(debug_string(map, true),
            "Map(\n"
            "    {\n"
            "        \"k\": List(\n"
            "            [\n"
            "                Int(\n"
            "                    1,\n"
            "                ),\n"
            "                Null,\n"
            "            ],\n"
            "        ),\n"
            "    },\n"
            ")");
  // An empty list stays as [] on one line instead of opening a level with nothing in it.
  EXPECT_EQ(debug_string(VirtualWorkspaceState{}, true),
            "VirtualWorkspaceState {\n"
            "    number: 0,\n"
            "    native_workspace_id: 0,\n"
            "    active: false,\n"
            "    shown: false,\n"
            "    windows: [],\n"
            "}");
  EXPECT_EQ(debug_string(Command{Command::Quit{}}, true), "Quit");
}

// An error prints its kind as a variant name, with the message quoted and escaped like other text.
// A kind without a message prints the name alone, while an empty message still prints as a quoted
// empty string, so the two can be told apart.
TEST(DebugText, ErrorDiagnosticText) {
  EXPECT_EQ(debug_string(Error::invalid_window()), "InvalidWindow");
  EXPECT_EQ(debug_string(Error::invalid_config("no configuration file to watch")),
            R"(InvalidConfig("no configuration file to watch"))");
  EXPECT_EQ(debug_string(Error::io("")), R"(IO(""))");
  EXPECT_EQ(debug_string(Error::generic("a\nb")), R"(Generic("a\nb"))");
  EXPECT_EQ(debug_string(std::optional<Error>(Error::not_found("w")), true),
            "Some(\n"
            "    NotFound(\n"
            "        \"w\",\n"
            "    ),\n"
            ")");
  // The user-facing text stays what fmt prints for an Error.
  EXPECT_EQ(fmt::format("{}", Error::not_found("w")), "Not found: w");
  // Wrapping the same error in debug() selects the diagnostic form, which is how both forms remain
  // available to one format call.
  EXPECT_EQ(fmt::format("{}", debug(Error::not_found("w"))), R"(NotFound("w"))");
}

// Messages and enumerations such as MoveFocus format directly, while optionals and vectors are
// wrapped in debug() first. The "#" flag selects the multi-line form.
TEST(DebugText, FmtIntegration) {
  const Command c{Command::Window{Operation{Operation::Stack{true}}}};
  EXPECT_EQ(fmt::format("skipping {}: {}", c, "reason"), "skipping Window(Stack(true)): reason");
  EXPECT_EQ(fmt::format("{:#}", Command{Command::Lua{3}}), "Lua(\n    3,\n)");
  EXPECT_EQ(fmt::format("{}", MoveFocus::Follow), "Follow");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<std::int32_t>{})), "None");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<std::string>{"a", "b"})), R"(["a", "b"])");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<ecs::Entity>(ecs::Entity{12, 3}))), "Some(12v3)");
  // fmt::runtime puts the check of the format string off until the call. As a plain literal, the
  // unsupported "x" could be rejected while compiling, and there would be no exception to test.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), c), fmt::format_error);
}

// Accepts a fixed number of writes, then refuses everything.
class FailingSink final : public DebugSink {
 public:
  // The number of writes to accept before refusing; 0 refuses the very first one.
  explicit FailingSink(int accepted) : accepted_(accepted) {}
  // The call is counted before the decision, so calls includes the refused one. A refused piece is
  // not appended, which leaves out as exactly the text accepted so far.
  bool write(std::string_view text) override {
    ++calls;
    if (accepted_ == 0) return false;
    --accepted_;
    out += text;
    return true;
  }
  std::string out;
  int calls = 0;

 private:
  int accepted_;
};

// Cuts the output off after each count from 0 to 11 pieces. With 3 accepted, the fourth write is
// refused, so calls must end at 4; a fifth call would mean that the printer ignored the refusal.
// What was accepted must be a prefix of the full text.
TEST(DebugText, SinkFailureStopsAtOnce) {
  const auto value = desktop_seven();
  const std::string full = debug_string(value);
  for (int accepted = 0; accepted < 12; ++accepted) {
    FailingSink sink(accepted);
    EXPECT_FALSE(write_debug_text(sink, value));
    EXPECT_EQ(sink.calls, accepted + 1) << "nothing is offered after the first refusal";
    EXPECT_TRUE(full.starts_with(sink.out));
  }
  // A limit well above the number of pieces this record needs, so the write succeeds and the
  // pieces must join to the same text as debug_string.
  FailingSink generous(1000);
  EXPECT_TRUE(write_debug_text(generous, value));
  EXPECT_EQ(generous.out, full);
}

// The parser takes exact lower-case words only. "nth" is refused although Direction has an Nth
// alternative, since that one carries a number which a single word can't supply, and a bare number
// is refused as well.
TEST(Direction, WordParser) {
  EXPECT_EQ(parse_direction_word("north"), Direction{Direction::North{}});
  EXPECT_EQ(parse_direction_word("last"), Direction{Direction::Last{}});
  EXPECT_EQ(parse_direction_word("North"), std::nullopt);
  EXPECT_EQ(parse_direction_word("nth"), std::nullopt);
  EXPECT_EQ(parse_direction_word("3"), std::nullopt);
}

}  // namespace debug_text_test
}  // namespace
