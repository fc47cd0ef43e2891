/*
 * Pins the byte format of requests and of the commands, desktop operations and layout operations
 * nested in them. Tables pair a value with its bytes: some are checked in both directions, others
 * list spellings that only the reader takes, or input it must refuse. Values go out through
 * encode_request or encoded and come back through decode_request or the local decoded, which turns
 * a failure into an empty optional. The last tests cover round trips in both record forms, the
 * nesting budget, cut-off input and forged element counts.
 */
#include <limits>

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "src/types/message_text.h"
#include "tests/src/codec/codec_helpers.h"
#include "tests/src/codec/wire_text.h"

namespace {
namespace request_codec_test {

using namespace lumvik;
using namespace lumvik::codec;
using lumvik::testing::encoded;
using lumvik::testing::int_value;
using lumvik::testing::repeat;
using lumvik::testing::wire;
using lumvik::testing::operator+;

// Drops the error so that a table can hold an optional and use one comparison for accepted and
// refused rows. Tests that check the error kind or text call decode_message or decode_request
// instead. Default options give the compact reading; the human-readable one has to be asked for.
template <class T>
std::optional<T> decoded(const Bytes& bytes, ReaderOptions options = {}) {
  auto value = decode_message<T>(bytes, options);
  if (!value) return std::nullopt;
  return *value;
}

Direction north() { return Direction{Direction::North{}}; }
Direction east() { return Direction{Direction::East{}}; }
Direction nth(std::uint64_t i) { return Direction{Direction::Nth{i}}; }
// Overload resolution prefers this non-template function for a Focus argument, while other
// operations go to the template below. Both wrap the operation in the same way and have to stay
// alike.
Command window(Operation::Focus o) { return Command{Command::Window{Operation{o}}}; }
template <class O>
Command window(O o) {
  return Command{Command::Window{Operation{o}}};
}
template <class D>
Command desktop(D d) {
  return Command{Command::Desktop{DesktopOperation{d}}};
}
// Takes the command by value and moves it on, so a temporary holding a large layout batch is not
// copied at this step.
Request request(Command c) { return Request{Request::Command{std::move(c)}}; }
DesktopTarget space(std::uint64_t id) { return DesktopTarget{DesktopTarget::SpaceId{id}}; }
// Leaving out the display is not the same as display 0: an absent one is written as nil (c0) under
// the 'display' key, a present one as an integer.
DesktopTarget number(std::uint32_t n, std::optional<std::uint32_t> display = std::nullopt) {
  return DesktopTarget{DesktopTarget::Number{n, display}};
}
DesktopTarget toward(Direction d, std::optional<std::uint32_t> display = std::nullopt) {
  return DesktopTarget{DesktopTarget::Direction{d, display}};
}

// In these byte texts a double-quoted word stands for its bare characters, so the length header is
// written out before it, as in a5 "Query". A single-quoted word brings its own header: 'quit' is
// the same five bytes as a4 "quit".
struct RequestCase {
  Request value;
  const char* bytes;
};

// The written form, byte for byte; reading those bytes gives the value back.
TEST(RequestCodec, WrittenForms) {
  // A variant without payload is written as its bare name, and one with a payload as a one-entry
  // map from name to payload, hence the leading 81. Several unnamed values become an array (swap:
  // 92 05 ff), named fields a map with the field names as keys. An absent optional is still
  // written, as c0. Spelling differs by level: "WindowSet" for requests, "on-screen" for query
  // targets, "print_state" for commands.
  const RequestCase cases[] = {
      {Request{Request::Query{QueryTarget::State}}, R"(81 a5 "Query" a5 "state")"},
      {Request{Request::Query{QueryTarget::Active}}, R"(81 a5 "Query" a6 "active")"},
      {Request{Request::Query{QueryTarget::VirtualWorkspaces}}, R"(81 a5 "Query" b2 "virtual-workspaces")"},
      {Request{Request::Query{QueryTarget::OnScreen}}, R"(81 a5 "Query" a9 "on-screen")"},
      {Request{Request::WindowSet{}}, R"(a9 "WindowSet")"},
      {Request{Request::Subscribe{}}, R"(a9 "Subscribe")"},
      {Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{"k"}}}},
       R"(81 ab "ScriptState" 81 a3 "Get" 81 a3 "key" a1 "k")"},
      {Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", std::nullopt, Expected{Expected::Anything{}}}}}}},
       R"(81 ab "ScriptState" 81 a5 "Write" 83 a3 "key" a1 "k" a5 "value" c0 a8 "expected" a8 "anything")"},
      {Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", int_value(3), Expected{Expected::Exactly{std::nullopt}}}}}}},
       R"(81 ab "ScriptState" 81 a5 "Write" 83 a3 "key" a1 "k" a5 "value" 81 a3 "Int" 03
          a8 "expected" 81 a7 "exactly" c0)"},
      {Request{Request::Apply{}}, R"(81 a5 "Apply" 90)"},
      {Request{Request::Apply{{LayoutOp{LayoutOp::View{2}}, LayoutOp{LayoutOp::Swap{5, -1}}}}},
       R"(81 a5 "Apply" 92 81 a4 "view" 81 a9 "workspace" 02 81 a4 "swap" 92 05 ff)"},
      {Request{Request::WindowSetApply{{LayoutOp{LayoutOp::Unstack{7}}}}},
       R"(81 ae "WindowSetApply" 91 81 a7 "unstack" 07)"},
      {request(Command{Command::Quit{}}), R"(81 a7 "Command" a4 "quit")"},
      {request(desktop(DesktopOperation::Focus{toward(east())})),
       R"(81 a7 "Command" 81 a7 "desktop" 81 a5 "focus" 81 a9 "direction" 82 a9 "direction" a4 "east"
          a7 "display" c0)"},
  };
  // The two checks are independent: the first fixes what is written, the second that the reader
  // takes it. A change to a name that is made in writer and reader alike would still fail here,
  // because the bytes are literals.
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(encode_request(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decode_request(bytes), c.value) << c.bytes;
  }
}

struct CommandCase {
  Command value;
  const char* bytes;
};

TEST(RequestCodec, CommandForms) {
  // Integers take the shortest form: 200 is cc c8, 300 is cd 01 2c (1 * 256 + 44) and 4294967295,
  // the largest 32-bit value, is ce ff ff ff ff. Ratios do not shrink: 1.0 is written as a full
  // nine-byte float64. A switch such as menu_bar is a real boolean, c2 or c3, and never 0 or 1.
  const CommandCase cases[] = {
      {Command{Command::Quit{}}, R"('quit')"},
      {Command{Command::Restart{}}, R"('restart')"},
      {Command{Command::PrintState{}}, R"('print_state')"},
      {Command{Command::Overview{}}, R"('overview')"},
      {Command{Command::Lua{7}}, R"(81 'lua' 07)"},
      {Command{Command::Lua{4294967295u}}, R"(81 'lua' ce ff ff ff ff)"},
      {Command{Command::MenuBar{true}}, R"(81 'menu_bar' c3)"},
      {Command{Command::MenuBar{false}}, R"(81 'menu_bar' c2)"},
      {Command{Command::Mouse{MouseCommand{MouseCommand::ToNextDisplay{}}}}, R"(81 'mouse' 'to_next_display')"},
      {Command{Command::Mouse{MouseCommand{MouseCommand::ToDisplay{5}}}}, R"(81 'mouse' 81 'to_display' 05)"},
      {Command{Command::Layout{{LayoutOp{LayoutOp::Focus{-1}}}}}, R"(81 'layout' 91 81 'focus' ff)"},
      {window(Operation::Center{}), R"(81 a6 "window" a6 "center")"},
      {window(Operation::SetWidth{0.5}), R"(81 'window' 81 'set_width' cb 3f e0 00 00 00 00 00 00)"},
      {window(Operation::SetWidth{1.0}), R"(81 'window' 81 'set_width' cb 3f f0 00 00 00 00 00 00)"},
      {window(Operation::ToDisplay{2, MoveFocus::Stay}), R"(81 a6 "window" 81 aa "to_display" 92 02 a4 "stay")"},
      {window(Operation::Focus{north()}), R"(81 'window' 81 'focus' a5 "north")"},
      {window(Operation::Swap{nth(0)}), R"(81 'window' 81 'swap' 81 a3 "nth" 00)"},
      {window(Operation::Virtual{nth(300)}), R"(81 'window' 81 'virtual' 81 a3 "nth" cd 01 2c)"},
      {window(Operation::Resize{SizeChange::Shrink}), R"(81 'window' 81 'resize' 'shrink')"},
      {window(Operation::ToNextDisplay{MoveFocus::Follow}), R"(81 'window' 81 'to_next_display' a6 "follow")"},
      {window(Operation::Stack{true}), R"(81 'window' 81 'stack' c3)"},
      {window(Operation::VirtualNumber{3}), R"(81 'window' 81 'virtual_number' 03)"},
      {window(Operation::VirtualMove{east(), MoveFocus::Follow}),
       R"(81 'window' 81 'virtual_move' 92 'east' 'follow')"},
      {window(Operation::VirtualMoveNumber{200, MoveFocus::Stay}),
       R"(81 'window' 81 'virtual_move_number' 92 cc c8 'stay')"},
      {window(Operation::CopyRule{}), R"(81 'window' 'copy_rule')"},
  };
  // encoded writes the bare command without the request around it, so a failing row points at the
  // command layer.
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(encoded(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decoded<Command>(bytes), c.value) << c.bytes;
  }
}

struct DesktopCase {
  DesktopOperation value;
  const char* bytes;
};

TEST(RequestCodec, DesktopOperationForms) {
  // Names can repeat at neighbouring levels: in 81 'number' 82 'number' 03 'display' 01 the outer
  // word is the kind of target and the inner one a field of its record. Signed fields also use the
  // shortest form, so pid -5 is the single byte fb (256 - 5 = 251), while 70000 is hex 11170 and
  // needs ce.
  const DesktopCase cases[] = {
      {DesktopOperation{DesktopOperation::Unpin{}}, R"(a5 "unpin")"},
      {DesktopOperation{DesktopOperation::Focus{space(300)}}, R"(81 'focus' 81 a8 "space_id" cd 01 2c)"},
      {DesktopOperation{DesktopOperation::Reorder{number(2)}},
       R"(81 'reorder' 81 a6 "number" 82 a6 "number" 02 a7 "display" c0)"},
      {DesktopOperation{DesktopOperation::Swap{number(3, 1)}}, R"(81 'swap' 81 'number' 82 'number' 03 'display' 01)"},
      {DesktopOperation{DesktopOperation::Destroy{std::nullopt, true}},
       R"(81 a7 "destroy" 82 a6 "target" c0 aa "empty_only" c3)"},
      {DesktopOperation{DesktopOperation::Destroy{space(4), false}},
       R"(81 'destroy' 82 'target' 81 'space_id' 04 'empty_only' c2)"},
      {DesktopOperation{DesktopOperation::Create{true}}, R"(81 a6 "create" 81 a5 "focus" c3)"},
      {DesktopOperation{DesktopOperation::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}},
       R"(81 a3 "pin" a3 "all")"},
      {DesktopOperation{DesktopOperation::Pin{DesktopAssignTarget{DesktopAssignTarget::Desktop{space(9)}}}},
       R"(81 'pin' 81 a7 "desktop" 81 'space_id' 09)"},
      {DesktopOperation{DesktopOperation::MoveWindow{toward(nth(1), 2), MoveFocus::Stay}},
       R"(81 ab "move_window" 82 a6 "target" 81 'direction' 82 'direction' 81 'nth' 01 'display' 02
          aa "move_focus" a4 "stay")"},
      {DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::This{}}, std::nullopt}},
       R"(81 a6 "assign" 82 a6 "target" a4 "this" a3 "pid" c0)"},
      {DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::None{}}, -5}},
       R"(81 'assign' 82 'target' 'none' 'pid' fb)"},
      {DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::Desktop{number(1)}}, 70000}},
       R"(81 'assign' 82 'target' 81 'desktop' 81 'number' 82 'number' 01 'display' c0 'pid' ce 00 01 11 70)"},
      {DesktopOperation{DesktopOperation::Focus{space(std::numeric_limits<std::uint64_t>::max())}},
       R"(81 'focus' 81 'space_id' cf ff ff ff ff ff ff ff ff)"},
  };
  // Comparing the bytes also fixes the order in which fields are written. The reader takes keys in
  // any order, so the decoding check alone would not notice a reordering.
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(encoded(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decoded<DesktopOperation>(bytes), c.value) << c.bytes;
  }
}

struct LayoutCase {
  LayoutOp value;
  const char* bytes;
};

TEST(RequestCodec, LayoutOpForms) {
  // The payload shape depends on the operation: focus and unstack carry a bare integer, swap an
  // array of two, and the rest a map of named fields, even when there is just one, as for view.
  // The smallest 32-bit value needs the four-byte form d2 80 00 00 00.
  const LayoutCase cases[] = {
      {LayoutOp{LayoutOp::Focus{-1}}, R"(81 'focus' ff)"},
      {LayoutOp{LayoutOp::Focus{std::numeric_limits<std::int32_t>::min()}}, R"(81 'focus' d2 80 00 00 00)"},
      {LayoutOp{LayoutOp::Swap{5, -1}}, R"(81 'swap' 92 05 ff)"},
      {LayoutOp{LayoutOp::MoveToWorkspace{3, 2, true}},
       R"(81 'move_to_workspace' 83 'window' 03 'workspace' 02 'follow' c3)"},
      {LayoutOp{LayoutOp::Place{7, 1, 2, 0}}, R"(81 'place' 84 'window' 07 'space' 01 'workspace' 02 'index' 00)"},
      {LayoutOp{LayoutOp::View{2}}, R"(81 'view' 81 'workspace' 02)"},
      {LayoutOp{LayoutOp::SetFloating{1, true}}, R"(81 'set_floating' 82 'window' 01 'floating' c3)"},
      {LayoutOp{LayoutOp::SetManaged{1, false}}, R"(81 'set_managed' 82 'window' 01 'managed' c2)"},
      {LayoutOp{LayoutOp::SetWidth{1, 0.5}}, R"(81 'set_width' 82 'window' 01 'ratio' CB 3F E0 00 00 00 00 00 00)"},
      {LayoutOp{LayoutOp::SetFrame{1, Frame{-5, 30, 800, 600}}},
       R"(81 'set_frame' 82 'window' 01 'frame'
          84 a1 78 fb a1 79 1e a5 77 69 64 74 68 cd 03 20 a6 68 65 69 67 68 74 cd 02 58)"},
      {LayoutOp{LayoutOp::Stack{1, 2, true}}, R"(81 'stack' 83 'window' 01 'onto' 02 'tabs' c3)"},
      {LayoutOp{LayoutOp::Unstack{9}}, R"(81 'unstack' 09)"},
  };
  // The 'set_width' row spells its float in upper-case hex, so this comparison also relies on wire
  // reading hex digits in either case.
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(encoded(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decoded<LayoutOp>(bytes), c.value) << c.bytes;
  }
}

TEST(RequestCodec, FrameForms) {
  const Frame frame{-5, 30, 800, 600};
  // The same four numbers appear in both forms: fb is -5, 1e is 30, cd 03 20 is 800 and cd 02 58
  // is 600. The map form spends 17 more bytes, 26 against 9, on the field names.
  const auto map_form = wire("84 a1 78 fb a1 79 1e a5 77 69 64 74 68 cd 03 20 a6 68 65 69 67 68 74 cd 02 58");
  const auto array_form = wire("94 fb 1e cd 03 20 cd 02 58");
  EXPECT_EQ(encoded(frame), map_form);
  EXPECT_EQ(map_form.size(), 26u);
  // RecordForm::Array writes the fields by position, without keys. The reader needs no option for
  // it: the head byte, 84 or 94, tells it which form follows.
  EXPECT_EQ(encoded(frame, RecordForm::Array), array_form);
  EXPECT_EQ(decoded<Frame>(map_form), frame);
  EXPECT_EQ(decoded<Frame>(array_form), frame);
  // Keys are matched by name, so the reversed order gives the same frame.
  EXPECT_EQ(decoded<Frame>(wire("84 'height' cd 02 58 'width' cd 03 20 'y' 1e 'x' fb")), frame);
  // An unsigned integer key names a field by its position in the record, counted from 0: 03 is
  // height, 02 width, 01 y and 00 x.
  EXPECT_EQ(decoded<Frame>(wire("84 03 cd 02 58 02 cd 03 20 01 1e 00 fb")), frame);
  // A bin is read as a sequence of small unsigned integers, one for each byte. Bytes beyond the
  // four fields are ignored, so 05 and 06 have no effect, whereas an array with too many elements
  // is refused.
  EXPECT_EQ(decoded<Frame>(wire("c4 06 01 02 03 04 05 06")), (Frame{1, 2, 3, 4}));
  EXPECT_EQ(decoded<Frame>(wire("84 'x' d2 80 00 00 00 'y' 00 'width' 00 'height' 00")),
            (Frame{std::numeric_limits<std::int32_t>::min(), 0, 0, 0}));
  struct Refusal {
    const char* bytes;
    const char* description;
  };
  // Names are case-sensitive and unknown keys are ignored, so 'X' is passed over and the complaint
  // is about the missing `x`. 2147483648 is 2^31, one more than a signed 32-bit field holds. A
  // signed form cannot name a field: d0 00 is refused as a key although a plain 00 would mean x.
  const Refusal refusals[] = {
      {"93 01 02 03", "invalid length 3, expected struct Frame with 4 elements"},
      {"c4 03 01 02 03", "invalid length 3, expected struct Frame with 4 elements"},
      {"84 'X' 01 'y' 02 'width' 03 'height' 04", "missing field `x`"},
      {"85 'x' 01 'x' 01 'y' 02 'width' 03 'height' 04", "duplicate field `x`"},
      {"84 'x' ce 80 00 00 00 'y' 00 'width' 00 'height' 00", "invalid value: integer `2147483648`, expected i32"},
      {"84 'x' c0 'y' 00 'width' 00 'height' 00", "invalid type: unit value, expected i32"},
      {"c0", "invalid type: unit value, expected struct Frame"},
      {"'x'", R"(invalid type: string "x", expected struct Frame)"},
      {"84 c0 01 'y' 02 'width' 03 'height' 04", "invalid type: unit value, expected field identifier"},
      {"84 d0 00 01 'y' 02 'width' 03 'height' 04", "invalid type: integer `0`, expected field identifier"},
  };
  for (const auto& r : refusals) {
    // Calls decode_message directly because decoded would drop the description compared below.
    const auto result = decode_message<Frame>(wire(r.bytes));
    // Has to be ASSERT: if the input were accepted there would be no error to read on the next
    // line.
    ASSERT_FALSE(result.has_value()) << r.bytes;
    EXPECT_EQ(result.error().description, r.description) << r.bytes;
  }
  // Five array elements for four fields are refused, unlike the six-byte bin above.
  EXPECT_FALSE(decoded<Frame>(wire("95 01 02 03 04 05")));
}

// Alternative forms that the reader accepts for the same value.
TEST(RequestCodec, AcceptedForms) {
  // The bytes come first here because several rows share one value. The writer emits just one of
  // those spellings, so this table is checked in the reading direction only.
  struct Case {
    const char* bytes;
    Request value;
  };
  const Request window_set{Request::WindowSet{}};
  const Request quit = request(Command{Command::Quit{}});
  const Request center = request(window(Operation::Center{}));
  // A variant can be given by name, by unsigned index or by name in a bin, and one without payload
  // also as a one-entry map to nil. The width of a header or index does not matter: de 00 01
  // equals 81, and cc 03 equals 03. Indexes count from 0 at each level, so 81 00 cc 03 is Command,
  // then quit. In a write record a missing 'value' and a nil one both mean no value, while 'Null'
  // is a value that is present.
  const Case cases[] = {
      {"'WindowSet'", window_set},
      {"81 'WindowSet' c0", window_set},
      {"02", window_set},
      {"81 02 c0", window_set},
      {"c4 09 \"WindowSet\"", window_set},
      {"de 00 01 'WindowSet' c0", window_set},
      {"df 00 00 00 01 'WindowSet' c0", window_set},
      {"81 'Command' 'quit'", quit},
      {"81 'Command' 81 'quit' c0", quit},
      {"81 'Command' 03", quit},
      {"81 00 cc 03", quit},
      {"81 'Command' 81 'window' 'center'", center},
      {"81 'Command' 81 'window' 81 'center' c0", center},
      {"81 'Command' 81 'window' 02", center},
      {"81 'Command' 81 'window' 1e", request(window(Operation::CopyRule{}))},
      {"81 'Query' 01", Request{Request::Query{QueryTarget::VirtualWorkspaces}}},
      {"81 'Query' 81 'desktops' c0", Request{Request::Query{QueryTarget::Desktops}}},
      {"81 'Apply' c4 00", Request{Request::Apply{}}},
      {"81 'WindowSetApply' 90", Request{Request::WindowSetApply{}}},
      {"81 'ScriptState' 81 'Get' 82 'key' 'k' 'extra' 05",
       Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{"k"}}}}},
      {"81 'ScriptState' 81 00 91 'k'",
       Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{"k"}}}}},
      {"81 'ScriptState' 81 'Get' 81 'key' c4 01 \"k\"",
       Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{"k"}}}}},
      {"81 'ScriptState' 81 'Write' 82 'key' 'k' 'expected' 'anything'",
       Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", std::nullopt, Expected{Expected::Anything{}}}}}}}},
      {"81 'ScriptState' 81 'Write' 83 'key' 'k' 'expected' 'anything' 'value' 81 'Int' 03",
       Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", int_value(3), Expected{Expected::Anything{}}}}}}}},
      {"81 'ScriptState' 81 01 93 'k' c0 'anything'",
       Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", std::nullopt, Expected{Expected::Anything{}}}}}}}},
      {"81 'ScriptState' 81 'Write' 83 02 00 00 'k' 01 'Null'",
       Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", ScriptValue{}, Expected{Expected::Anything{}}}}}}}},
      {"81 'ScriptState' 81 'Write' 82 'key' 'k' 'expected' 81 'exactly' c0",
       Request{Request::ScriptState{ScriptStateRequest{
           ScriptStateRequest::Write{ScriptStateWrite{"k", std::nullopt, Expected{Expected::Exactly{}}}}}}}},
      // Bytes after a complete request are ignored.
      {"'Subscribe' 01 02 03", Request{Request::Subscribe{}}},
  };
  // decode_request stops once a request is complete, which is why trailing bytes do no harm. A
  // caller that must notice leftovers cannot rely on it for that.
  for (const auto& c : cases) EXPECT_EQ(decode_request(wire(c.bytes)), c.value) << c.bytes;
}

// Complements the accepted forms: many rows differ from a valid spelling in one detail, so
// loosening the reader in one place shows up as a named row.
TEST(RequestCodec, RefusedRequests) {
  // A variant with a payload cannot be a bare word, one without takes nil and nothing else, and a
  // variant map has exactly one entry. A variant index must use an unsigned form, so d0 02 fails
  // where 02 is WindowSet, and it must be in range: window operations end at 1e, so 1f fails. The
  // pair in to_display needs exactly two array elements and has no map form. Its bin form fails
  // too, because a raw byte cannot stand for 'stay'. Text must be valid UTF-8, whether it comes as
  // a string or a bin.
  const char* refused[] = {
      "",
      "'Command'",
      "81 'command' 'quit'",
      "'Query'",
      "81 'WindowSet' 00",
      "82 'WindowSet' c0 'Subscribe' c0",
      "81 'Query' 'virtual_workspaces'",
      "81 'Query' 05",
      "07",
      "d0 02",
      "81 d0 00 'quit'",
      "81 'Command' 81 'quit' 00",
      "81 'Command' 'window'",
      "81 'Command' 81 'window' 'focus'",
      "81 'Command' 82 'quit' c0 'restart' c0",
      "81 'Command' 81 'window' 82 'center' c0 'snap' c0",
      "81 'Command' 81 'window' 1f",
      "81 'Command' 0a",
      "81 'Command' 81 'window' 81 'to_display' 91 02",
      "81 'Command' 81 'window' 81 'to_display' 93 02 'stay' 00",
      "81 'Command' 81 'window' 81 'to_display' 82 00 02 01 'stay'",
      "81 'Command' 81 'window' 81 'to_display' c4 02 02 01",
      "81 'Command' 81 'window' 81 'virtual_number' cf 00 00 00 01 00 00 00 00",
      "81 'Command' 81 'lua' ff",
      "81 'Command' 81 'window' 81 'stack' 01",
      "81 'Command' 81 'menu_bar' 00",
      "81 'Command' 81 'mouse' 'to_display'",
      "81 'ScriptState' 81 'Get' 80",
      "81 'ScriptState' 'Get'",
      "81 'ScriptState' 81 'Write' 82 'key' 'k' 'value' c0",
      "81 'ScriptState' 81 'Write' 92 'k' c0",
      "81 'ScriptState' 81 'Write' c4 03 01 02 03",
      "81 'ScriptState' 81 'Get' c4 01 01",
      "81 'ScriptState' 81 'Write' 83 'key' 'k' 'value' c0 'expected' 'exactly'",
      "81 'ScriptState' 81 'Get' 81 'key' a1 ff",
      "81 'ScriptState' 81 'Get' 81 'key' c4 01 ff",
      "81 'Apply' c4 01 00",
      "81 'Apply' 'view'",
      "c1",
  };
  // Only the refusal is checked, not its kind or text, so a row may start failing for a different
  // reason without being noticed here.
  for (const char* bytes : refused) EXPECT_FALSE(decode_request(wire(bytes)).has_value()) << bytes;
}

TEST(RequestCodec, CommandWordAndIndexForms) {
  EXPECT_EQ(decoded<Command>(wire("81 'mouse' 'to_next_display'")),
            Command{Command::Mouse{MouseCommand{MouseCommand::ToNextDisplay{}}}});
  // A ratio accepts an integer or a float32 and converts it: 01 gives 1.0 and ca 3f 00 00 00 gives
  // 0.5. A value that arrived this way is written back as float64, so its bytes need not match the
  // input.
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 'set_width' 01")), window(Operation::SetWidth{1.0}));
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 'set_width' ca 3f 00 00 00")), window(Operation::SetWidth{0.5}));
  // Here 03 is the index of resize among the window operations. The next line uses an index one
  // level down, where 01 selects Shrink and the nil is the empty payload.
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 03 'grow'")), window(Operation::Resize{SizeChange::Grow}));
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 'resize' 81 01 c0")), window(Operation::Resize{SizeChange::Shrink}));
  // The two elements follow different rules: the display number is a plain integer, so the signed
  // form d0 02 is fine, while the 01 after it is a variant index and has to be unsigned.
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 'to_display' 92 d0 02 01")),
            window(Operation::ToDisplay{2, MoveFocus::Stay}));
  EXPECT_EQ(decoded<Command>(wire("81 'window' 81 'virtual_move' 92 81 'nth' 00 'stay'")),
            window(Operation::VirtualMove{nth(0), MoveFocus::Stay}));
  // Range is judged by value and not by width: an eight-byte 5 fits the 32-bit field.
  EXPECT_EQ(decoded<Command>(wire("81 'lua' cf 00 00 00 00 00 00 00 05")), Command{Command::Lua{5}});
  EXPECT_FALSE(decoded<Command>(wire("81 'window' 81 'resize' 'Grow'")));
  EXPECT_FALSE(decoded<Command>(wire("81 'window' 81 'resize' 02")));
}

TEST(RequestCodec, DirectionCompactReading) {
  struct Case {
    const char* bytes;
    std::optional<Direction> value;
  };
  // The words have indexes too, with 03 for east and 06 for nth. A bare 06 still fails because nth
  // needs its number, while 81 06 05 supplies it and gives nth(5). The number may be any unsigned
  // 64-bit integer, but not negative and not a float, even a whole one such as 1.0 (cb 3f f0 ...).
  const Case cases[] = {
      {"'east'", east()},
      {"81 'east' c0", east()},
      {"81 'east' 01", std::nullopt},
      {"81 'nth' 00", nth(0)},
      {"'nth'", std::nullopt},
      {"81 'nth' ff", std::nullopt},
      {"81 'nth' cf ff ff ff ff ff ff ff ff", nth(std::numeric_limits<std::uint64_t>::max())},
      {"81 'nth' cb 3f f0 00 00 00 00 00 00", std::nullopt},
      {"82 'east' c0 'west' c0", std::nullopt},
      {"03", east()},
      {"06", std::nullopt},
      {"07", std::nullopt},
      {"'North'", std::nullopt},
      {"c4 04 \"west\"", Direction{Direction::West{}}},
      {"81 06 05", nth(5)},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<Direction>(wire(c.bytes)), c.value) << c.bytes;
}

TEST(RequestCodec, DirectionHumanReadableReading) {
  // With this option an integer is no longer a variant index but a position counted from 1. The
  // same byte therefore means different things in the two readings: 01 is nth(0) here.
  const ReaderOptions human{.human_readable = true};
  struct Case {
    const char* bytes;
    std::optional<Direction> value;
  };
  // The result is one less than the integer: 01 gives nth(0) and d0 02 gives nth(1), the signed
  // form being allowed in this reading. Zero has no predecessor to map to and is refused, as are
  // negative numbers and floats. The map form with 'nth' is not accepted here, nor is a number
  // spelled as text.
  const Case cases[] = {
      {"'north'", north()},
      {"'North'", std::nullopt},
      {"'3'", std::nullopt},
      {"01", nth(0)},
      {"d0 02", nth(1)},
      {"00", std::nullopt},
      {"fb", std::nullopt},
      {"cb 3f f8 00 00 00 00 00 00", std::nullopt},
      {"81 'nth' 00", std::nullopt},
      {"cf ff ff ff ff ff ff ff ff", std::nullopt},
      {"c3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<Direction>(wire(c.bytes), human), c.value) << c.bytes;
}

TEST(RequestCodec, MoveFocusReading) {
  const MoveFocus stay = MoveFocus::Stay;
  EXPECT_EQ(decoded<MoveFocus>(wire("'stay'")), stay);
  EXPECT_EQ(decoded<MoveFocus>(wire("81 'stay' c0")), stay);
  // 01 is the index of Stay. Two values exist, so 02 below is out of range.
  EXPECT_EQ(decoded<MoveFocus>(wire("01")), stay);
  EXPECT_EQ(decoded<MoveFocus>(wire("81 01 c0")), stay);
  EXPECT_FALSE(decoded<MoveFocus>(wire("'Stay'")));
  // The payload of a word without data has to be nil; a zero is not taken as empty.
  EXPECT_FALSE(decoded<MoveFocus>(wire("81 'stay' 00")));
  EXPECT_FALSE(decoded<MoveFocus>(wire("02")));
}

// The operations nest up to three kinds of choice (operation, target, direction), and the
// strictness rules apply at each of them. Rows therefore repeat the same mistake at different
// depths.
TEST(RequestCodec, DesktopOperationAcceptedAndRefused) {
  struct Case {
    const char* bytes;
    std::optional<DesktopOperation> value;
  };
  using D = DesktopOperation;
  // In a map an optional field may be left out, but in an array each position must be filled: 81
  // 'number' 02 is enough, 91 02 is not and 92 02 c0 is. Required fields have no default, so
  // destroy without 'empty_only' fails. A repeated key fails even if both values are nil, so the
  // reader must remember that it saw the key and not just whether a value was set. An unknown key
  // is dropped with its whole value, as in 'window' 92 01 02.
  const Case cases[] = {
      {"'unpin'", D{D::Unpin{}}},
      {"81 'unpin' c0", D{D::Unpin{}}},
      {"07", D{D::Unpin{}}},
      {"81 07 c0", D{D::Unpin{}}},
      {"81 'unpin' 00", std::nullopt},
      {"'focus'", std::nullopt},
      {"'assign'", std::nullopt},
      {"82 'unpin' c0 'create' 81 'focus' c3", std::nullopt},
      {"81 'focus' 81 'space_id' 05", D{D::Focus{space(5)}}},
      {"81 'focus' 81 'space_id' ff", std::nullopt},
      {"81 'focus' 'space_id'", std::nullopt},
      {"81 'focus' 81 'number' 81 'number' 02", D{D::Focus{number(2)}}},
      {"81 'focus' 81 'number' 81 'display' 01", std::nullopt},
      {"81 'focus' 81 'number' 92 02 c0", D{D::Focus{number(2)}}},
      {"81 'focus' 81 'number' 91 02", std::nullopt},
      {"81 'focus' 81 'number' 93 02 c0 00", std::nullopt},
      {"81 'focus' 81 'number' 81 'number' cf 00 00 00 01 00 00 00 00", std::nullopt},
      {"81 'focus' 81 'number' 82 00 02 01 05", D{D::Focus{number(2, 5)}}},
      {"81 'focus' 81 'direction' 82 'direction' 'east' 'display' c0", D{D::Focus{toward(east())}}},
      {"81 'focus' 81 'direction' 81 'direction' 03", D{D::Focus{toward(east())}}},
      {"81 'focus' 81 'direction' 81 'direction' 81 'nth' 00", D{D::Focus{toward(nth(0))}}},
      {"81 'focus' 81 'direction' 81 'display' 01", std::nullopt},
      {"81 'focus' 81 'direction' 82 'direction' 'east' 'window' 92 01 02", D{D::Focus{toward(east())}}},
      {"81 'focus' 81 'direction' 83 'direction' 'east' 'display' c0 'display' c0", std::nullopt},
      {"81 'focus' 81 'number' c4 02 02 05", std::nullopt},
      {"81 'focus' 81 'number' c4 00", std::nullopt},
      {"81 'destroy' 81 'empty_only' c3", D{D::Destroy{std::nullopt, true}}},
      {"81 'destroy' 92 c0 c2", D{D::Destroy{std::nullopt, false}}},
      {"81 'destroy' 91 c0", std::nullopt},
      {"81 'destroy' 81 'target' c0", std::nullopt},
      {"81 'destroy' c4 02 00 01", std::nullopt},
      {"81 'pin' 'all'", D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}}},
      {"81 'pin' 81 'all' c0", D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}}},
      {"81 'pin' 81 'all' 00", std::nullopt},
      {"81 'pin' 'desktop'", std::nullopt},
      {"81 'pin' 81 'desktop' 81 'space_id' 09",
       D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::Desktop{space(9)}}}}},
      {"81 'assign' 81 'target' 'this'", D{D::Assign{AppAssignment{AppAssignment::This{}}, std::nullopt}}},
      {"81 'assign' 82 'target' 'this' 'pid' fb", D{D::Assign{AppAssignment{AppAssignment::This{}}, -5}}},
      {"81 'assign' 82 'target' 'this' 'pid' ce 80 00 00 00", std::nullopt},
      {"81 'assign' 81 'pid' 2a", std::nullopt},
      {"81 'assign' 81 'target' 81 'none' c0", D{D::Assign{AppAssignment{AppAssignment::None{}}, std::nullopt}}},
      {"81 'assign' 81 'target' 'desktop'", std::nullopt},
      {"81 'create' 81 'focus' 01", std::nullopt},
      {"81 'create' 80", std::nullopt},
      {"81 'create' 91 c3", D{D::Create{true}}},
      {"81 'create' c4 01 01", std::nullopt},
      {"81 'move_window' 82 'move_focus' 'stay' 'target' 81 'space_id' 03",
       D{D::MoveWindow{space(3), MoveFocus::Stay}}},
      {"81 'move_window' 81 'target' 81 'space_id' 03", std::nullopt},
      {"81 09 c0", std::nullopt},
  };
  // Two empty optionals compare equal, so a refused row passes exactly when decoding fails.
  for (const auto& c : cases) EXPECT_EQ(decoded<DesktopOperation>(wire(c.bytes)), c.value) << c.bytes;
}

TEST(RequestCodec, LayoutBatchAcceptedAndRefused) {
  using Ops = std::vector<LayoutOp>;
  using L = LayoutOp;
  // An empty batch and a refusal are different results here: Ops{} is a present optional with no
  // elements, std::nullopt means that decoding failed.
  struct Case {
    const char* bytes;
    std::optional<Ops> value;
  };
  // Bins work for records whose fields can all come from a small integer: c4 05 07 01 02 00 09 is
  // a place with the surplus 09 ignored, and a ratio byte 01 becomes 1.0. They fail where a field
  // is a boolean (set_floating) or a nested record (set_frame). A field index past the end counts
  // as an unknown key, so 81 01 03 for view fails only because workspace is then missing. The swap
  // pair takes an array or a bin but no map.
  const Case cases[] = {
      {"90", Ops{}},
      {"c4 00", Ops{}},
      {"c4 01 00", std::nullopt},
      {"dc 00 01 81 'unstack' 01", Ops{L{L::Unstack{1}}}},
      {"80", std::nullopt},
      {"c0", std::nullopt},
      {"91 81 'view' 80", std::nullopt},
      {"91 81 'place' 82 'window' 01 'workspace' 02", std::nullopt},
      {"91 81 'place' 93 07 01 02", std::nullopt},
      {"91 81 'place' 95 07 01 02 00 09", std::nullopt},
      {"91 81 'place' 94 07 01 02 00", Ops{L{L::Place{7, 1, 2, 0}}}},
      {"91 81 'place' c4 05 07 01 02 00 09", Ops{L{L::Place{7, 1, 2, 0}}}},
      {"91 81 'view' c4 01 03", Ops{L{L::View{3}}}},
      {"91 81 'set_width' c4 02 03 01", Ops{L{L::SetWidth{3, 1.0}}}},
      {"91 81 'set_floating' c4 02 03 01", std::nullopt},
      {"91 81 'set_frame' c4 05 03 01 02 03 04", std::nullopt},
      {"91 81 'stack' 84 'window' 01 'window' 01 'onto' 02 'tabs' c2", std::nullopt},
      {"91 81 'view' 82 'workspace' 03 'other' 92 01 02", Ops{L{L::View{3}}}},
      {"91 81 'view' 82 'workspace' 03 'other' d4 01 02", Ops{L{L::View{3}}}},
      {"91 81 'view' 81 00 03", Ops{L{L::View{3}}}},
      {"91 81 'view' 81 01 03", std::nullopt},
      {"91 81 'view' 81 c4 09 \"workspace\" 03", Ops{L{L::View{3}}}},
      {"91 81 03 94 07 01 02 00", Ops{L{L::Place{7, 1, 2, 0}}}},
      {"91 81 0b 01", std::nullopt},
      {"91 'focus'", std::nullopt},
      {"91 'Focus'", std::nullopt},
      {"91 81 'Focus' 01", std::nullopt},
      {"91 82 'focus' 01 'unstack' 02", std::nullopt},
      {"91 81 'swap' 82 00 01 01 02", std::nullopt},
      {"91 81 'swap' 05", std::nullopt},
      {"91 81 'swap' c4 03 05 06 07", Ops{L{L::Swap{5, 6}}}},
      {"91 81 'swap' c4 01 05", std::nullopt},
      {"91 81 'set_width' 82 'window' 01 'ratio' 01", Ops{L{L::SetWidth{1, 1.0}}}},
      {"91 81 'view' 81 'workspace' ff", std::nullopt},
      {"91 81 'focus' ce 80 00 00 00", std::nullopt},
      {"91 81 'focus' ff", Ops{L{L::Focus{-1}}}},
      {"91 81 'focus' c0", std::nullopt},
      {"91 81 d0 00 01", std::nullopt},
      {"91 81 c0 01", std::nullopt},
  };
  // Decodes the list directly, without the request around it. Apply, WindowSetApply and the layout
  // command carry this same list type.
  for (const auto& c : cases) EXPECT_EQ(decoded<Ops>(wire(c.bytes)), c.value) << c.bytes;
}

TEST(RequestCodec, ScalarRules) {
  using Ops = std::vector<LayoutOp>;
  using L = LayoutOp;
  // Every integer form whose value fits an unsigned 32-bit field is accepted.
  for (const char* five : {"05", "cc 05", "cd 00 05", "ce 00 00 00 05", "cf 00 00 00 00 00 00 00 05", "d0 05",
                           "d1 00 05", "d2 00 00 00 05", "d3 00 00 00 00 00 00 00 05"}) {
    // The message is cut just before the field value, so each spelling of 5 lands in the same
    // place and nothing else varies.
    EXPECT_EQ(decoded<Ops>(wire("91 81 'view' 81 'workspace'") + wire(five)), (Ops{L{L::View{5}}})) << five;
  }
  // ca 40 a0 00 00 is the float 5.0: an integer field refuses it although the value is whole. The
  // cf row is 2^32, one more than the field can hold.
  for (const char* bad : {"ff", "ca 40 a0 00 00", "cf 00 00 00 01 00 00 00 00", "c3", "a1 '5'", "c0"}) {
    EXPECT_FALSE(decoded<Ops>(wire("91 81 'view' 81 'workspace'") + wire(bad))) << bad;
  }
  EXPECT_EQ(decoded<Ops>(wire("91 81 'set_width' 82 'window' 01 'ratio' ca 3f 00 00 00")),
            (Ops{L{L::SetWidth{1, 0.5}}}));
  // Integers may become ratios, negative ones included: d0 fe is -2 and is read as -2.0. The
  // conversion goes this way only.
  EXPECT_EQ(decoded<Ops>(wire("91 81 'set_width' 82 'window' 01 'ratio' d0 fe")), (Ops{L{L::SetWidth{1, -2.0}}}));
  EXPECT_FALSE(decoded<Ops>(wire("91 81 'set_width' 82 'window' 01 'ratio' c0")));
  // Booleans come from c2 and c3 alone; a zero is not false.
  EXPECT_FALSE(decoded<Ops>(wire("91 81 'set_floating' 82 'window' 01 'floating' 00")));
}

// Writing then reading any value gives it back.
TEST(RequestCodec, EveryVariantRoundTrips) {
  // nth appears with both ends of its range, since 0 fits in one byte and the largest value needs
  // nine.
  const Direction directions[] = {north(),
                                  Direction{Direction::South{}},
                                  Direction{Direction::West{}},
                                  east(),
                                  Direction{Direction::First{}},
                                  Direction{Direction::Last{}},
                                  nth(0),
                                  nth(std::numeric_limits<std::uint64_t>::max())};
  // Holds the operations that take no direction. SetWidth is listed twice, with a positive and a
  // negative ratio; the five that take a direction are added by the loop below.
  std::vector<Operation> operations = {
      Operation{Operation::Center{}},
      Operation{Operation::Resize{SizeChange::Grow}},
      Operation{Operation::ResizeVertical{SizeChange::Shrink}},
      Operation{Operation::ResizeStep{SizeChange::Grow}},
      Operation{Operation::ResizeVerticalStep{SizeChange::Shrink}},
      Operation{Operation::SetWidth{2.0}},
      Operation{Operation::SetWidth{-0.125}},
      Operation{Operation::FullWidth{}},
      Operation{Operation::ToNextDisplay{MoveFocus::Stay}},
      Operation{Operation::ToDisplay{4294967295u, MoveFocus::Follow}},
      Operation{Operation::Equalize{}},
      Operation{Operation::Balance{}},
      Operation{Operation::Arrange{}},
      Operation{Operation::Manage{}},
      Operation{Operation::Stack{false}},
      Operation{Operation::Consume{}},
      Operation{Operation::Expel{}},
      Operation{Operation::ToggleTabbedDisplay{}},
      Operation{Operation::Snap{}},
      Operation{Operation::VirtualNumber{0}},
      Operation{Operation::VirtualAdd{}},
      Operation{Operation::VirtualMoveNumber{7, MoveFocus::Stay}},
      Operation{Operation::FocusUnmanaged{}},
      Operation{Operation::FocusManaged{}},
      Operation{Operation::RaiseFloating{}},
      Operation{Operation::ToggleFloatingLayer{}},
      Operation{Operation::CopyRule{}},
  };
  // Crosses each direction with the five operations that carry one, so 8 directions give 40 more
  // entries.
  for (const auto& d : directions) {
    operations.push_back(Operation{Operation::Focus{d}});
    operations.push_back(Operation{Operation::Swap{d}});
    operations.push_back(Operation{Operation::Virtual{d}});
    operations.push_back(Operation{Operation::FocusOrVirtual{d}});
    operations.push_back(Operation{Operation::VirtualMove{d, MoveFocus::Follow}});
  }
  // One slot for each alternative of the operation variant, filled through its index. The entries
  // above cover 26 kinds and the direction loop the other 5, which makes 31. If an alternative is
  // added, both 31s have to grow along with the list: vector<bool> does not check the index, so a
  // larger one would write past the end.
  std::vector<bool> seen(31, false);
  for (const auto& o : operations) seen[o.value.index()] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 31);

  // Each kind of target appears twice. The direction and number targets come with and without a
  // display, and the space targets use the lowest and the highest id.
  const std::vector<DesktopTarget> targets = {toward(nth(3), 4), toward(east()),
                                              number(0),         number(2, 1),
                                              space(0),          space(std::numeric_limits<std::uint64_t>::max())};
  std::vector<DesktopOperation> desktop_ops = {
      DesktopOperation{DesktopOperation::Create{false}},
      DesktopOperation{DesktopOperation::Destroy{std::nullopt, false}},
      DesktopOperation{DesktopOperation::Unpin{}},
      DesktopOperation{DesktopOperation::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}},
      DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::All{}}, std::numeric_limits<int>::min()}},
      DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::None{}}, 0}},
  };
  // Each target goes through the seven operations that can carry one, including those that hold it
  // inside another choice (pin, assign) or as an optional (destroy). The entries above cover the
  // cases without a target.
  for (const auto& t : targets) {
    desktop_ops.push_back(DesktopOperation{DesktopOperation::Focus{t}});
    desktop_ops.push_back(DesktopOperation{DesktopOperation::MoveWindow{t, MoveFocus::Stay}});
    desktop_ops.push_back(DesktopOperation{DesktopOperation::Destroy{t, true}});
    desktop_ops.push_back(DesktopOperation{DesktopOperation::Reorder{t}});
    desktop_ops.push_back(DesktopOperation{DesktopOperation::Swap{t}});
    desktop_ops.push_back(
        DesktopOperation{DesktopOperation::Pin{DesktopAssignTarget{DesktopAssignTarget::Desktop{t}}}});
    desktop_ops.push_back(
        DesktopOperation{DesktopOperation::Assign{AppAssignment{AppAssignment::Desktop{t}}, std::nullopt}});
  }
  // The numbers sit where a wrong width or sign would change them: -40000 is below the two-byte
  // signed range, 4294967295 fills an unsigned 32-bit field, and 1e-300 would become zero in a
  // float32.
  const std::vector<LayoutOp> batch = {
      LayoutOp{LayoutOp::Focus{std::numeric_limits<std::int32_t>::max()}},
      LayoutOp{LayoutOp::Swap{std::numeric_limits<std::int32_t>::min(), 0}},
      LayoutOp{LayoutOp::MoveToWorkspace{-3, 4294967295u, false}},
      LayoutOp{LayoutOp::Place{1, std::numeric_limits<std::uint64_t>::max(), 0, 300}},
      LayoutOp{LayoutOp::View{0}},
      LayoutOp{LayoutOp::SetFloating{2, false}},
      LayoutOp{LayoutOp::SetManaged{2, true}},
      LayoutOp{LayoutOp::SetWidth{2, 1e-300}},
      LayoutOp{LayoutOp::SetFrame{2, Frame{std::numeric_limits<std::int32_t>::min(), -1, 0, 65536}}},
      LayoutOp{LayoutOp::Stack{2, -2, true}},
      LayoutOp{LayoutOp::Unstack{-40000}},
  };

  // The write request combines a key with a multi-byte character, a text of 300 bytes, whose
  // length no longer fits in a one-byte field, and 0.1, which has no exact binary form and so must
  // keep all its bits.
  std::vector<Request> requests = {
      Request{Request::Query{QueryTarget::State}},
      Request{Request::Query{QueryTarget::Desktops}},
      Request{Request::WindowSet{}},
      Request{Request::WindowSetApply{batch}},
      Request{Request::Apply{batch}},
      Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{""}}}},
      Request{Request::ScriptState{ScriptStateRequest{ScriptStateRequest::Write{
          ScriptStateWrite{"key \xe2\x9c\x93", ScriptValue{ScriptValue::Str{std::string(300, 'v')}},
                           Expected{Expected::Exactly{ScriptValue{ScriptValue::Float{0.1}}}}}}}}},
      Request{Request::Subscribe{}},
      request(Command{Command::Quit{}}),
      request(Command{Command::Restart{}}),
      request(Command{Command::PrintState{}}),
      request(Command{Command::Lua{0}}),
      request(Command{Command::Layout{batch}}),
      request(Command{Command::MenuBar{true}}),
      request(Command{Command::Overview{}}),
      request(Command{Command::Mouse{MouseCommand{MouseCommand::ToNextDisplay{}}}}),
      request(Command{Command::Mouse{MouseCommand{MouseCommand::ToDisplay{9}}}}),
  };
  // Wraps the collected operations in full requests, so they pass through all outer layers as
  // well. This has to follow the loops that fill the two lists.
  for (const auto& o : operations) requests.push_back(request(Command{Command::Window{o}}));
  for (const auto& d : desktop_ops) requests.push_back(request(Command{Command::Desktop{d}}));

  for (const auto& r : requests) {
    // encode_request can fail, so its result is checked before it is dereferenced.
    const auto bytes = encode_request(r);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(decode_request(*bytes), r) << debug_string(r);
    // The array form of records reads back alike.
    EXPECT_EQ(decoded<Request>(encoded(r, RecordForm::Array)), r) << debug_string(r);
  }
}

TEST(RequestCodec, NestingBudget) {
  // A write record takes one unit and each list one more: 1022 lists fit, 1023 do not.
  const auto write_of = [](std::size_t lists) {
    // Builds the lists from the outside in. repeat opens a 'List' variant holding a one-element
    // array each time, and 'Null' is the innermost value that completes them all. The one-entry
    // maps around variant names cost nothing: 1022 arrays and the record make 1023 units, and if
    // the 'List' maps counted too, the budget would run out about halfway.
    return wire("81 'ScriptState' 81 'Write' 83 'key' 'k' 'value'") + repeat("81 'List' 91", lists) +
           wire("'Null' 'expected' 'anything'");
  };
  EXPECT_TRUE(decode_request(write_of(1022)).has_value());
  const auto refused = decode_request(write_of(1023));
  // Stops here if the message was accepted, since error() may only be read after a refusal.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DecodeError::Kind::DepthLimit);

  // A value nested under a key that names no field counts alike, whether read or skipped:
  // the view record and the batch take two units.
  const auto skipped = [](std::size_t arrays) {
    // The closing 90 is a container as well, so skipped(n) nests n + 1 arrays under 'junk'. With
    // the two units around it, 1020 makes 1023 and fits, while 1021 makes 1024 and does not.
    return wire("81 'Apply' 91 81 'view' 82 'workspace' 01 'junk'") + repeat("91", arrays) + wire("90");
  };
  EXPECT_TRUE(decode_request(skipped(1020)).has_value());
  EXPECT_FALSE(decode_request(skipped(1021)).has_value());

  // 100 000 arrays inside one another under an unknown key are refused without exhausting the
  // stack.
  const auto deep = decode_request(skipped(100000));
  ASSERT_FALSE(deep.has_value());
  // The kind matters: it shows that the depth limit ended the decoding, and not some other
  // complaint about the message.
  EXPECT_EQ(deep.error().kind, DecodeError::Kind::DepthLimit);
}

TEST(RequestCodec, TruncatedMessagesFail) {
  // Mixes a nested record, integers of several widths and a float, so the cuts fall inside
  // headers, keys and numbers. The float comes last, so the longest prefixes end in the middle of
  // it.
  const auto full = encode_request(request(Command{Command::Layout{{
      LayoutOp{LayoutOp::SetFrame{1, Frame{1, 2, 3, 4}}},
      LayoutOp{LayoutOp::Place{7, 300, 2, 70000}},
      LayoutOp{LayoutOp::SetWidth{1, 0.5}},
  }}}));
  ASSERT_TRUE(full.has_value());
  // Runs over each proper prefix, from the empty one to the one that lacks just the last byte.
  // None can pass as a shorter valid request, because the counts at the front already announce
  // what is to follow. The full length is left out, as it would decode.
  for (std::size_t n = 0; n < full->size(); ++n) {
    const Bytes prefix(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode_request(prefix).has_value()) << n;
  }
}

TEST(RequestCodec, ForgedCountsReserveLittle) {
  // An array32 announcing four billion operations, with nothing behind it.
  const auto result = decode_request(wire("81 'Apply' dd ff ff ff ff"));
  ASSERT_FALSE(result.has_value());
  // EndOfInput shows that the reader went on to look for the first operation and found nothing.
  // Reserving room for the announced 4294967295 elements first could fail or use up memory before
  // that point.
  EXPECT_EQ(result.error().kind, DecodeError::Kind::EndOfInput);
  // A batch longer than the reservation cap is read in full.
  Request big{Request::Apply{std::vector<LayoutOp>(40000, LayoutOp{LayoutOp::Unstack{1}})}};
  // 40000 elements need a 16-bit count in the array header.
  const auto bytes = encode_request(big);
  ASSERT_TRUE(bytes.has_value());
  // Comparing the whole request checks that the list grows past its first reservation without
  // losing or repeating an element.
  EXPECT_EQ(decode_request(*bytes), big);
}

}  // namespace request_codec_test
}  // namespace
