// The client's JSON documents: each record as the exact line the client prints.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/client_json.h"

namespace lumvik::client {
namespace {
namespace client_json_test {

// Builds client records by hand, turns each into a JSON document with the converter for its kind
// and compares the printed text with an exact literal. The small builder functions supply records
// that several table rows share, and the string constants hold the expected text for them, so one
// builder and its constant have to change together. One test runs the whole table of records,
// replies and events through a single loop; the other exercises the flattening of tagged values by
// itself.
ActiveState full_active() {
  // The numeric fields all differ, so a converter that mixed up two of them would print a
  // different line. The negative window id shows that the sign is kept.
  return ActiveState{.display_id = 1,
                     .native_workspace_id = 7,
                     .desktop_number = 2,
                     .virtual_workspace_number = 3,
                     .focused_window_id = -4,
                     .focused_bundle_id = "com.example.a",
                     .focused_app_name = "A",
                     .focused_window_title = "T"};
}

// Only the frame varies between callers. The title holds a real quote and a real tab, which have
// to come out escaped, and column 0 beside an absent row shows that zero prints as 0 while only an
// absent value prints as null.
WindowState window(std::optional<Frame> frame) {
  return WindowState{.window_id = 9,
                     .bundle_id = "b",
                     .app_name = "App",
                     .title = "a\"b\tc",
                     .role = std::nullopt,
                     .subrole = "AXStandardWindow",
                     .focused = true,
                     .floating = false,
                     .display_id = std::nullopt,
                     .frame = frame,
                     .visible = true,
                     .column = 0,
                     .row = std::nullopt,
                     .tabbed = false};
}

// Everything but the title keeps its default, so the row that uses this also fixes how a default
// window prints: id 0, empty strings, false flags and null for the absent values.
WindowState titled(std::string title) {
  WindowState w;
  w.title = std::move(title);
  return w;
}

// The keys go in as b, B, a and are expected as B, a, b, which is byte order (0x42, 0x61, 0x62)
// and not alphabetical order without case.
ScriptValue map_value() {
  ScriptValue::Map map;
  map.entries["b"] = ScriptValue{ScriptValue::Int{1}};
  // A whole-numbered float must keep its fraction: it prints as 2.0, which tells it apart from the
  // Int 1 beside it.
  map.entries["B"] = ScriptValue{ScriptValue::Float{2.0}};
  map.entries["a"] = ScriptValue{ScriptValue::List{{ScriptValue{ScriptValue::Null{}}, ScriptValue{ScriptValue::Bool{true}},
                                                    ScriptValue{ScriptValue::Str{"x"}}}}};
  return ScriptValue{std::move(map)};
}

// The document stays a JSON value here and becomes text only in the loop, so each row goes through
// the same printing. The name serves to identify a failing row.
struct Case {
  const char* name;
  nlohmann::json document;
  std::string line;
};

// Absent values are printed as null and their keys are kept. Keys stand in sorted order, as
// nlohmann::json stores objects, whatever the order of the struct's fields.
constexpr const char* kNullActive =
    R"({"desktop_number":null,"display_id":null,"focused_app_name":null,"focused_bundle_id":null,)"
    R"("focused_window_id":null,"focused_window_title":null,"native_workspace_id":null,"virtual_workspace_number":null})";
constexpr const char* kFullActive =
    R"({"desktop_number":2,"display_id":1,"focused_app_name":"A","focused_bundle_id":"com.example.a",)"
    R"("focused_window_id":-4,"focused_window_title":"T","native_workspace_id":7,"virtual_workspace_number":3})";
// Inside a raw string the backslashes are literal characters, so this expects the two-character
// escapes for the quote and tab in the title.
constexpr const char* kWindowNoFrame =
    R"({"app_name":"App","bundle_id":"b","column":0,"display_id":null,"floating":false,"focused":true,"frame":null,)"
    R"("role":null,"row":null,"subrole":"AXStandardWindow","tabbed":false,"title":"a\"b\tc","visible":true,"window_id":9})";
// Matches Frame{-1, 2, 3, 4}, given as x, y, width, height; the sorted keys print it as height 4,
// width 3, x -1, y 2, without fractions.
constexpr const char* kWindowFrame =
    R"({"app_name":"App","bundle_id":"b","column":0,"display_id":null,"floating":false,"focused":true,)"
    R"("frame":{"height":4,"width":3,"x":-1,"y":2},"role":null,"row":null,"subrole":"AXStandardWindow","tabbed":false,)"
    R"("title":"a\"b\tc","visible":true,"window_id":9})";
// A kind without data prints as a plain string, while one that carries a number prints as an
// object, here {"other":4}.
constexpr const char* kDesktops =
    R"([{"active":true,"display_id":1,"kind":"desktop","number":1,"space_id":5,"space_index":0,"uuid":"U"},)"
    R"({"active":false,"display_id":1,"kind":"fullscreen","number":null,"space_id":6,"space_index":1,"uuid":""},)"
    R"({"active":false,"display_id":2,"kind":{"other":4},"number":null,"space_id":18446744073709551615,)"
    R"("space_index":2,"uuid":"V"}])";

// The largest 64-bit id must print with all its digits: passing through a double would round it,
// and through a signed integer would turn it into -1.
std::vector<DesktopState> desktops() {
  return {DesktopState{5, "U", 1, 1, 0, DesktopKindState{DesktopKindState::Desktop{}}, true},
          DesktopState{6, "", 1, std::nullopt, 1, DesktopKindState{DesktopKindState::Fullscreen{}}, false},
          DesktopState{std::numeric_limits<std::uint64_t>::max(), "V", 2, std::nullopt, 2,
                       DesktopKindState{DesktopKindState::Other{4}}, false}};
}

// An empty optional stands for an absent key, unlike a stored Null value; a read prints both as
// {"value":null}.
ScriptStateReply read_reply(std::optional<ScriptValue> value) { return ScriptStateReply{ScriptStateReply::Value{value}}; }
// A conflict prints the current value with its type, so here the two differ: a stored Null gives
// "Null" and an absent key gives null.
ScriptStateReply conflict(std::optional<ScriptValue> current) {
  return ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Conflict{std::move(current)}}}};
}

TEST(ClientJson, EachDocumentIsItsExactLine) {
  const VirtualWorkspaceState row{3, 7, true, false, {window(std::nullopt)}};
  // The lists are left empty on purpose of the expected line, which shows them as [] instead of
  // dropping their keys.
  QueryState state;
  state.version = 1;
  state.timestamp = 1700000000;
  state.active = ActiveState{};
  const std::vector<Case> cases = {
      {"active, all absent", active_state_json(ActiveState{}), kNullActive},
      {"active, all present", active_state_json(full_active()), kFullActive},
      {"window without a frame, escapes", window_states_json({window(std::nullopt)}),
       std::string("[") + kWindowNoFrame + "]"},
      {"window with a frame", window_states_json({window(Frame{-1, 2, 3, 4})}), std::string("[") + kWindowFrame + "]"},
      {"desktop kinds", desktop_states_json(desktops()), kDesktops},
      {"workspace", workspace_record_json({row}),
       std::string(R"([{"active":true,"native_workspace_id":7,"number":3,"shown":false,"windows":[)") + kWindowNoFrame +
           "]}]"},
      {"state answer", query_answer_json(QueryAnswer{QueryAnswer::State{Box<QueryState>(state)}}),
       std::string(R"({"active":)") + kNullActive + R"(,"desktops":[],"timestamp":1700000000,"version":1,)" +
           R"("virtual_workspaces":[]})"},
      {"on-screen answer", query_answer_json(QueryAnswer{QueryAnswer::OnScreen{{}}}), "[]"},
      {"control characters", window_states_json({titled(std::string("\b\f\n\r\x01\x1f\x7f\\/\xc3\xa9", 11))}),
       R"([{"app_name":"","bundle_id":"","column":null,"display_id":null,"floating":false,"focused":false,"frame":null,)"
       R"("role":null,"row":null,"subrole":null,"tabbed":false,"title":"\b\f\n\r\u0001\u001f)"
       "\x7f"
       R"(\\/)"
       "\xc3\xa9"
       R"(","visible":false,"window_id":0}])"},
      // Script-state replies.
      {"absent key", script_reply_json(read_reply(std::nullopt)), R"({"value":null})"},
      {"Null value", script_reply_json(read_reply(ScriptValue{ScriptValue::Null{}})), R"({"value":null})"},
      {"map, keys sorted by bytes", script_reply_json(read_reply(map_value())),
       R"({"value":{"B":2.0,"a":[null,true,"x"],"b":1}})"},
      {"floats", script_reply_json(read_reply(ScriptValue{ScriptValue::List{
                     {ScriptValue{ScriptValue::Float{1e20}}, ScriptValue{ScriptValue::Float{0.1}},
                      ScriptValue{ScriptValue::Float{-2.5}}, ScriptValue{ScriptValue::Float{std::nan("")}}}}})),
       R"({"value":[1e20,0.1,-2.5,null]})"},
      {"conflict on Int 5", script_reply_json(conflict(ScriptValue{ScriptValue::Int{5}})),
       R"({"current":{"Int":5},"outcome":"conflict"})"},
      {"conflict on Null", script_reply_json(conflict(ScriptValue{ScriptValue::Null{}})),
       R"({"current":"Null","outcome":"conflict"})"},
      {"conflict on absent", script_reply_json(conflict(std::nullopt)), R"({"current":null,"outcome":"conflict"})"},
      {"conflict on a map", script_reply_json(conflict(map_value())),
       R"({"current":{"Map":{"B":{"Float":2.0},"a":{"List":["Null",{"Bool":true},{"Str":"x"}]},"b":{"Int":1}}},)"
       R"("outcome":"conflict"})"},
      {"applied, unchanged", print_write_outcome(WriteOutcome{WriteOutcome::Applied{false}}),
       R"({"changed":false,"outcome":"applied"})"},
      {"applied, changed", print_write_outcome(WriteOutcome{WriteOutcome::Applied{true}}),
       R"({"changed":true,"outcome":"applied"})"},
      // Events.
      {"virtual_workspace_changed", state_event_json(StateEvent{StateEvent::VirtualWorkspaceChanged{ActiveState{}}}),
       std::string(R"({"active":)") + kNullActive + R"(,"event":"virtual_workspace_changed"})"},
      {"windows_changed", state_event_json(StateEvent{StateEvent::WindowsChanged{2, full_active()}}),
       std::string(R"({"active":)") + kFullActive + R"(,"event":"windows_changed","virtual_workspace_number":2})"},
      {"window_focused, absent", state_event_json(StateEvent{StateEvent::WindowFocused{}}),
       R"({"bundle_id":null,"event":"window_focused","title":null,"virtual_workspace_number":null,"window_id":null})"},
      {"window_focused", state_event_json(StateEvent{StateEvent::WindowFocused{5, "b", "t", 1}}),
       R"({"bundle_id":"b","event":"window_focused","title":"t","virtual_workspace_number":1,"window_id":5})"},
      {"on_screen_changed", state_event_json(StateEvent{StateEvent::OnScreenChanged{{}, ActiveState{}}}),
       std::string(R"({"active":)") + kNullActive + R"(,"event":"on_screen_changed","windows":[]})"},
      {"window_title_changed", state_event_json(StateEvent{StateEvent::WindowTitleChanged{5, "x"}}),
       R"({"event":"window_title_changed","title":"x","window_id":5})"},
      {"display_changed", state_event_json(StateEvent{StateEvent::DisplayChanged{1}}),
       R"({"display_id":1,"event":"display_changed"})"},
      {"display_changed, none", state_event_json(StateEvent{StateEvent::DisplayChanged{std::nullopt}}),
       R"({"display_id":null,"event":"display_changed"})"},
      {"desktops_changed", state_event_json(StateEvent{StateEvent::DesktopsChanged{{}, ActiveState{}}}),
       std::string(R"({"active":)") + kNullActive + R"(,"desktops":[],"event":"desktops_changed"})"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties each failure to
    // its row.
    SCOPED_TRACE(c.name);
    // Text is made with json_text, not nlohmann's dump, which would write 1e20 as 1e+20.
    EXPECT_EQ(json_text(c.document), c.line);
  }
}

// Only an object with exactly one key is rewritten; numbers, the empty object and {"a":1,"b":2}
// come back as they are. The single key becomes the tag: null adds nothing, and 3 is stored under
// "value". An inner object gives its own members instead, and its existing tag wins, so
// {"k":{"tag":"inner","x":1}} yields "inner" and not "k".
TEST(ClientJson, FlatteningATaggedValue) {
  using J = nlohmann::json;
  // The empty object is spelled J::object() because J{} would be null. Braced pairs that start
  // with a string become objects.
  const std::pair<J, std::string> cases[] = {
      {J(5), "5"},
      {J::object(), "{}"},
      {J{{"a", 1}, {"b", 2}}, R"({"a":1,"b":2})"},
      {J{{"k", nullptr}}, R"({"tag":"k"})"},
      {J{{"k", 3}}, R"({"tag":"k","value":3})"},
      {J{{"k", J{{"tag", "inner"}, {"x", 1}}}}, R"({"tag":"inner","x":1})"},
  };
  for (const auto& [value, line] : cases) EXPECT_EQ(json_text(flatten_tagged_value(value, "tag")), line);
}

}  // namespace client_json_test
}  // namespace
}  // namespace lumvik::client
