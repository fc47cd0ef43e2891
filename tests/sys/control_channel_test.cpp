// The control channel's requests: each op acts on the desktop as the control API does, and a
// request that cannot be carried out answers what is wrong and changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_fixture.h"
#include "sys/event_tap.h"
#include "sys/sim/control.h"
#include "sys/sim/control_channel.h"

namespace {
namespace control_channel_test {

namespace sim = sys::sim;
using Json = nlohmann::json;
using ::testing::HasSubstr;

// Display 1 (0,0)-(1920,1080) with one Space; Editor with A and B, Mail with M.
const char* const kDesktop = R"(
[[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 800, 600]
[[app.window]]
title = "B"
frame = [900, 25, 800, 600]
[[app]]
name = "Mail"
[[app.window]]
title = "M"
frame = [200, 300, 600, 400]
)";

class ControlChannel : public sys_test::SimTest {
 protected:
  sim::Scenario scenario() override { return sim::parse_scenario(kDesktop).value(); }

  static Json ask(const Json& request) { return Json::parse(sim::answer_control_request(request.dump())); }
  static Json ok(const Json& request) {
    Json answer = ask(request);
    EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
    return answer;
  }
  static sys::CGWindowID id_of(std::string_view title) {
    for (sys::CGWindowID id : sim::z_order()) {
      if (sim::window(id)->title == title) return id;
    }
    ADD_FAILURE() << "no window " << title;
    return 0;
  }
  static pid_t editor() { return *sim::pid_of("Editor"); }
  // Everything the inspections show, to see that a refused request changed nothing.
  static Json everything() {
    Json all;
    for (const char* op : {"windows", "displays", "apps", "front_process", "cursor"}) all[op] = ok({{"op", op}});
    return all;
  }
};

TEST_F(ControlChannel, ARequestThatCannotBeCarriedOutSaysWhyAndChangesNothing) {
  const sys::CGWindowID a = id_of("A");
  const std::uint64_t only_space = sim::displays()[0].spaces[0];
  struct Case {
    std::string request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not json", "the request is not JSON"},
      {"[1, 2]", "a request is a JSON object"},
      {"{}", "request: missing argument 'op'"},
      {R"({"op": 7})", "request: 'op' must be a string"},
      {R"({"op": "fly"})", "unknown op 'fly'"},
      {R"({"op": "close_window"})", "close_window: missing argument 'id'"},
      {R"({"op": "close_window", "id": "3"})", "close_window: 'id' must be an integer"},
      {R"({"op": "close_window", "id": 1.5})", "close_window: 'id' must be an integer"},
      {R"({"op": "close_window", "id": -1})", "close_window: 'id' is out of range"},
      {R"({"op": "close_window", "id": 999})", "close_window: no window 999"},
      {R"({"op": "move_window", "id": )" + std::to_string(a) + R"(, "origin": [1]})",
       "move_window: 'origin' must be an array of 2 numbers"},
      {R"({"op": "set_minimized", "id": )" + std::to_string(a) + R"(, "minimized": "yes"})",
       "set_minimized: 'minimized' must be true or false"},
      {R"({"op": "exit_fullscreen", "id": )" + std::to_string(a) + "}", "is not in full screen"},
      {R"({"op": "open_window", "app": "Editor", "display": 3})", "open_window: no display at index 3"},
      {R"({"op": "open_window", "app": "Editor", "frame": [0, 0, "wide", 10]})",
       "open_window: 'frame' must hold numbers"},
      {R"({"op": "open_window", "app": "Editor", "colour": "red"})", "open_window: unknown key 'colour'"},
      {R"({"op": "open_window", "app": "Nothing"})", "open_window: no running application named 'Nothing'"},
      {R"({"op": "terminate", "pid": 12345})", "terminate: no process 12345"},
      {R"({"op": "terminate"})", "terminate: missing argument 'pid'"},
      {R"({"op": "launch", "bundle_id": "x"})", "launch: 'name' is required"},
      {R"({"op": "set_activation_policy", "app": "Mail", "policy": "sometimes"})",
       "'policy' must be one of regular, accessory, prohibited"},
      {R"({"op": "add_display", "id": 1})", "add_display: display 1 is plugged already"},
      {R"({"op": "add_display", "space_ids": [)" + std::to_string(only_space) + "]}", "exists already"},
      {R"({"op": "add_display", "bounds": [0, 0, 10]})", "add_display: 'bounds' must be an array of 4 numbers"},
      {R"({"op": "add_display", "uuid": null})", "add_display: 'uuid' must not be null"},
      {R"({"op": "remove_display", "id": 9})", "remove_display: no display 9"},
      {R"({"op": "remove_space", "id": )" + std::to_string(only_space) + "}", "its display's only Space"},
      {R"({"op": "switch_space", "space": 999})", "switch_space: no Space 999"},
      {R"({"op": "switch_space", "display": 9, "space": )" + std::to_string(only_space) + "}", "no display 9"},
      {R"({"op": "post_input", "type": "wave"})", R"(unknown event type "wave")"},
      {R"({"op": "post_input", "type": 1, "location": [1, 2, 3]})", "'location' must be an array of 2 numbers"},
      {R"({"op": "post_input", "type": "gesture", "touches": [5]})", "post_input touches[0]: must be a JSON object"},
      {R"({"op": "post_input", "type": "gesture", "touches": [{"x": "left"}]})", "touches[0]: 'x' must be a number"},
      {R"({"op": "key", "key_code": 4, "modifiers": ["hyper"]})", "unknown modifier \"hyper\""},
      {R"({"op": "mission_control", "phase": "spin"})", "'phase' must be one of show_all_windows"},
      {R"({"op": "set_keyboard_layout", "name": "dvorak"})", "'name' must be one of us, german"},
      {R"({"op": "set_dock", "display": 1, "side": "top", "size": 60})", "'side' must be one of bottom"},
      {R"({"op": "set_screen_locked"})", "set_screen_locked: missing argument 'locked'"},
      {R"({"op": "wait_idle", "timeout_ms": "soon"})", "wait_idle: 'timeout_ms' must be an integer"},
      {R"({"op": "add_display", "uuid": )" + std::string(40, '[') + std::string(40, ']') + "}",
       "the request nests arrays and objects deeper than 32 levels"},
      // Sizes and places no display or window can have.
      {R"({"op": "add_display", "bounds": [1920, 0, -100, -100]})", "add_display: 'bounds' is no possible size"},
      {R"({"op": "add_display", "bounds": [1920, 0, 0, 0]})", "add_display: 'bounds' is no possible size"},
      {R"({"op": "add_display", "bounds": [1920, 0, 1e308, 1080]})", "add_display: 'bounds' is no possible size"},
      {R"({"op": "add_display", "bounds": [1e300, 0, 1920, 1080]})", "add_display: 'bounds' is no possible place"},
      {R"({"op": "resize_display", "id": 1, "size": [-1512, -982]})", "resize_display: 'size' is no possible size"},
      {R"({"op": "move_display", "id": 1, "origin": [0, -1e9]})", "move_display: 'origin' is no possible place"},
      {R"({"op": "resize_window", "id": )" + std::to_string(a) + R"(, "size": [-500, -300]})",
       "resize_window: 'size' is no possible size"},
      {R"({"op": "resize_window", "id": )" + std::to_string(a) + R"(, "size": [40000, 300]})",
       "resize_window: 'size' is no possible size"},
      {R"({"op": "move_window", "id": )" + std::to_string(a) + R"(, "x": 1e300, "y": 0})",
       "move_window: 'origin' is no possible place"},
      {R"({"op": "open_window", "app": "Editor", "frame": [0, 0, -50, -50]})",
       "open_window: 'frame' is no possible size"},
      {R"({"op": "launch", "name": "Notes", "windows": [{"title": "N", "frame": [0, 0, 0, 10]}]})",
       "launch: 'windows[0].frame' is no possible size"},
  };
  const Json before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Json answer = Json::parse(sim::answer_control_request(c.request));
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_THAT(answer.value("error", ""), HasSubstr(c.error));
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(ControlChannel, ADisplayPluggedWithWindowsUnpluggedAndPluggedBackKeepsItsSpaceAndWindows) {
  const Json plugged = ok({{"op", "add_display"}, {"bounds", {1920, 0, 1440, 900}}, {"menubar_height", 25}});
  const auto id = plugged.at("display").get<sys::CGDirectDisplayID>();
  ASSERT_EQ(plugged.at("spaces").size(), 1u);
  const auto space = plugged.at("spaces")[0].get<std::uint64_t>();
  ASSERT_EQ(sim::displays().size(), 2u);
  EXPECT_EQ(sim::displays()[1].bounds.size.width, 1440);

  // Opened at a frame on the new display, without naming it: on its Space.
  const auto x = ok({{"op", "open_window"}, {"app", "Editor"}, {"title", "X"}, {"frame", {2000, 100, 600, 400}}})
                     .at("window")
                     .get<sys::CGWindowID>();
  EXPECT_EQ(sim::window(x)->spaces, std::vector<std::uint64_t>{space});
  const Json shown = ok({{"op", "displays"}}).at("displays");
  EXPECT_EQ(shown[1].at("spaces")[0].at("windows"), Json::array({x}));
  EXPECT_EQ(shown[1].at("current_space"), space);

  const std::string uuid = sim::displays()[1].uuid;
  ok({{"op", "remove_display"}, {"id", id}, {"keep_windows", true}});
  ASSERT_EQ(sim::displays().size(), 1u);
  EXPECT_EQ(sim::window(x)->spaces, std::vector<std::uint64_t>{space}) << "kept on the Space that is gone";

  const Json again = ok({{"op", "add_display"},
                         {"id", id},
                         {"uuid", uuid},
                         {"bounds", {1920, 0, 1440, 900}},
                         {"space_ids", {space}}});
  EXPECT_EQ(again.at("display"), id);
  EXPECT_EQ(again.at("spaces"), Json::array({space}));
  EXPECT_EQ(ok({{"op", "displays"}}).at("displays")[1].at("spaces")[0].at("windows"), Json::array({x}));
}

TEST_F(ControlChannel, SpacesAndFullScreenFollowTheirOps) {
  const sim::DisplayState main = sim::displays()[0];
  const auto added = ok({{"op", "add_space"}, {"display", main.id}}).at("space").get<std::uint64_t>();
  ok({{"op", "switch_space"}, {"space", added}});
  EXPECT_EQ(sim::displays()[0].current_space, added) << "the Space's own display when none is named";
  ok({{"op", "switch_space"}, {"display", main.id}, {"space", main.spaces[0]}});
  EXPECT_EQ(sim::displays()[0].current_space, main.spaces[0]);
  ok({{"op", "remove_space"}, {"id", added}});
  EXPECT_FALSE(sim::space(added));

  const sys::CGWindowID a = id_of("A");
  const auto own = ok({{"op", "enter_fullscreen"}, {"id", a}}).at("space").get<std::uint64_t>();
  EXPECT_TRUE(sim::window(a)->fullscreen);
  EXPECT_EQ(sim::displays()[0].current_space, own);
  EXPECT_THAT(ask({{"op", "enter_fullscreen"}, {"id", a}}).value("error", ""), HasSubstr("in full screen already"));
  ok({{"op", "exit_fullscreen"}, {"id", a}});
  EXPECT_FALSE(sim::window(a)->fullscreen);
  EXPECT_FALSE(sim::space(own));
}

TEST_F(ControlChannel, WindowAndApplicationOpsActOnWhatTheyName) {
  const sys::CGWindowID a = id_of("A");
  struct Case {
    Json request;
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {{{"op", "move_window"}, {"id", a}, {"origin", {40, 60}}}, [&] { return sim::window(a)->frame.origin.x == 40; }},
      // The names earlier requests used.
      {{{"op", "move_window"}, {"window", a}, {"x", 50}, {"y", 60}},
       [&] { return sim::window(a)->frame.origin.x == 50; }},
      {{{"op", "resize_window"}, {"id", a}, {"size", {500, 300}}},
       [&] { return sim::window(a)->frame.size.width == 500; }},
      // Larger than its display, as an application may make it.
      {{{"op", "resize_window"}, {"id", a}, {"size", {3000, 2000}}},
       [&] { return sim::window(a)->frame.size.width == 3000; }},
      {{{"op", "move_window"}, {"id", a}, {"origin", {-2500, 40}}},
       [&] { return sim::window(a)->frame.origin.x == -2500; }},
      {{{"op", "retitle"}, {"id", a}, {"title", "A2"}}, [&] { return sim::window(a)->title == "A2"; }},
      {{{"op", "set_size_step"}, {"id", a}, {"step", 7}}, [&] { return sim::window(a)->size_step == 7; }},
      {{{"op", "set_placement"}, {"id", a}, {"placement", "clamp"}, {"min_size", {300, 200}}},
       [&] { return sim::window(a)->placement == sim::Placement::clamp && sim::window(a)->min_size->width == 300; }},
      {{{"op", "set_minimized"}, {"id", a}, {"minimized", true}}, [&] { return sim::window(a)->minimized; }},
      {{{"op", "focus_window"}, {"id", id_of("M")}},
       [&] { return sim::front_process() == sim::pid_of("Mail") && sim::app(*sim::pid_of("Mail"))->focused_window; }},
      {{{"op", "hide_app"}, {"app", "Editor"}}, [&] { return sim::app(editor())->hidden; }},
      {{{"op", "unhide_app"}, {"pid", editor()}}, [&] { return !sim::app(editor())->hidden; }},
      {{{"op", "set_activation_policy"}, {"app", "Editor"}, {"policy", "accessory"}},
       [&] { return sim::app(editor())->activation_policy == 1; }},
      {{{"op", "set_activation_policy"}, {"app", "Editor"}, {"policy", 0}},
       [&] { return sim::app(editor())->activation_policy == 0; }},
      {{{"op", "set_enhanced_ui"}, {"app", "Editor"}, {"value", true}},
       [&] { return sim::app(editor())->enhanced_ui == true; }},
      {{{"op", "close_window"}, {"id", id_of("B")}}, [&] { return sim::windows_of(editor()).size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    ok(c.request);
    EXPECT_TRUE(c.done());
  }

  const auto pid = ok({{"op", "launch"},
                       {"name", "Notes"},
                       {"bundle_id", "com.example.notes"},
                       {"finished_launching", false},
                       {"windows", {{{"title", "N"}, {"frame", {10, 40, 300, 200}}}}}})
                       .at("pid")
                       .get<pid_t>();
  EXPECT_EQ(sim::app(pid)->bundle_id, "com.example.notes");
  EXPECT_FALSE(sim::app(pid)->finished_launching);
  EXPECT_EQ(sim::windows_of(pid).size(), 1u);
  ok({{"op", "finish_launching"}, {"pid", pid}});
  EXPECT_TRUE(sim::app(pid)->finished_launching);
  ok({{"op", "terminate"}, {"app", "Notes"}});
  EXPECT_FALSE(sim::app(pid)->alive);
  EXPECT_THAT(ask({{"op", "terminate"}, {"pid", pid}}).value("error", ""), HasSubstr("no process"));
}

TEST_F(ControlChannel, InputReachesTheSystemAndTheFrontApplicationWithItsFields) {
  // No event tap: each event goes straight to the system and the front application.
  const sys::CGWindowID m = id_of("M");
  ok({{"op", "post_input"}, {"type", "left_mouse_down"}, {"location", {500, 650}}, {"modifiers", {"alt", "shift"}}});
  ok({{"op", "post_input"}, {"type", sys::kCGEventLeftMouseUp}, {"location", {500, 650}}});
  const Json front = ok({{"op", "front_process"}});
  EXPECT_EQ(front.at("name"), "Mail") << "the press focused the window under it";
  EXPECT_EQ(front.at("window"), m);
  EXPECT_EQ(ok({{"op", "cursor"}}).at("cursor"), Json::array({500, 650}));
  const auto received = sim::received_input(*sim::pid_of("Mail"));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].flags, sim::key_flags(0x1 | 0x4));
  EXPECT_EQ(received[1].type, sys::kCGEventLeftMouseUp);

  ok({{"op", "post_input"},
      {"type", "gesture"},
      {"gesture_phase", 1},
      {"touches", {{{"identity", 1}, {"x", 0.4}, {"phase", 1}}, {{"identity", 2}, {"x", 0.5}, {"phase", 1}}}}});
  ok({{"op", "post_input"}, {"type", "scroll_wheel"}, {"fixed_dy", -2}, {"scroll_phase", 1}, {"continuous", true}});
  ok({{"op", "key"}, {"key_code", 4}, {"modifiers", {"cmd"}}});
  const auto later = sim::received_input(*sim::pid_of("Mail"));
  ASSERT_EQ(later.size(), 5u);
  EXPECT_EQ(later[2].type, sys::kCGEventGesture);
  EXPECT_EQ(later[3].type, sys::kCGEventScrollWheel);
  EXPECT_EQ(later[4].key_code, 4);
  EXPECT_EQ(later[4].flags, sim::key_flags(0x10));
  EXPECT_EQ(later[3].location.x, 500) << "an event made without a location lies where the pointer is";

  // The wheel over a point: the pointer moves there, then one step turns.
  ok({{"op", "scroll"}, {"location", {300, 400}}, {"dy", 2}, {"modifiers", {"alt"}}});
  const auto wheel = sim::received_input(*sim::pid_of("Mail"));
  ASSERT_EQ(wheel.size(), 7u);
  EXPECT_EQ(wheel[5].type, sys::kCGEventMouseMoved);
  EXPECT_EQ(wheel[6].type, sys::kCGEventScrollWheel);
  EXPECT_EQ(wheel[6].location.y, 400);
  EXPECT_EQ(wheel[6].flags, sim::key_flags(0x1));
  EXPECT_EQ(ok({{"op", "cursor"}}).at("cursor"), Json::array({300, 400}));
}

TEST_F(ControlChannel, TheSystemOpsChangeWhatTheDaemonReads) {
  ok({{"op", "set_screen_locked"}, {"locked", true}});
  sys_test::Owned<sys::CFDictionaryRef> session(sys::CGSessionCopyCurrentDictionary());
  ASSERT_TRUE(session);
  EXPECT_TRUE(sim::Value::from(session.get()).find("CGSSessionScreenIsLocked"));
  ok({{"op", "set_screen_locked"}, {"locked", false}});
  sys_test::Owned<sys::CFDictionaryRef> unlocked(sys::CGSessionCopyCurrentDictionary());
  EXPECT_FALSE(sim::Value::from(unlocked.get()).find("CGSSessionScreenIsLocked"));

  for (const char* op : {"sleep", "wake", "change_dock_preferences"}) ok({{"op", op}});
  ok({{"op", "mission_control"}, {"phase", "show_all_windows"}});
  ok({{"op", "set_keyboard_layout"}, {"name", "german"}});
  ok({{"op", "set_dark_mode"}, {"dark", true}});
  ok({{"op", "set_screen_capture_allowed"}, {"allowed", true}});
  ok({{"op", "set_dock"}, {"display", 1}, {"side", "left"}, {"size", 64}});
  EXPECT_EQ(sim::displays()[0].dock, sim::DockSide::left);
  EXPECT_EQ(ok({{"op", "displays"}}).at("displays")[0].at("dock"), "left");
  ok({{"op", "set_active_menu_bar_display"}, {"id", 1}});
  EXPECT_EQ(sim::active_menu_bar_display(), 1u);
}

TEST_F(ControlChannel, TheInspectionsDescribeTheDesktop) {
  const Json windows = ok({{"op", "windows"}}).at("windows");
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].at("title"), "A") << "front first";
  EXPECT_EQ(windows[0].at("frame"), Json::array({0, 25, 800, 600}));
  EXPECT_EQ(windows[0].at("focused"), true);

  const Json apps = ok({{"op", "apps"}}).at("apps");
  ASSERT_GE(apps.size(), 2u);
  EXPECT_EQ(apps[0].at("name"), "Editor");
  EXPECT_EQ(apps[0].at("front"), true);

  const Json display = ok({{"op", "displays"}}).at("displays").at(0);
  EXPECT_EQ(display.at("bounds"), Json::array({0, 0, 1920, 1080}));
  EXPECT_EQ(display.at("active"), true);
  EXPECT_EQ(display.at("spaces").at(0).at("current"), true);
  EXPECT_EQ(display.at("spaces").at(0).at("windows").size(), 3u);

  EXPECT_EQ(ok({{"op", "own_windows"}}).at("own_windows"), Json::array());
  EXPECT_EQ(ok({{"op", "haptic_ticks"}}).at("haptic_ticks"), Json::array());
  EXPECT_THAT(ok({{"op", "svg"}}).at("svg").get<std::string>(), HasSubstr("<svg"));
}

}  // namespace control_channel_test
}  // namespace
