// The built executable as the daemon while the user changes the desktop, driven only through
// the desktop's control channel and the client: a display plugged, unplugged and plugged back,
// a Space switched to and back, a trackpad swipe, a click, the overview, the screen lock, and
// requests the channel refuses.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/cli/end_to_end_fixture.h"

namespace lumvik::test {
namespace {
namespace desktop_end_to_end_test {

using ::testing::HasSubstr;

// Five columns, wider together than the display: the strip can scroll.
const std::string kFiveWindows = [] {
  std::string toml = R"([[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
)";
  for (const char* title : {"A", "B", "C", "D", "E"}) {
    toml += std::string("[[app.window]]\ntitle = \"") + title + "\"\nframe = [100, 100, 800, 600]\n";
  }
  return toml;
}();

bool within(const Frame& f, double left, double right) { return f.x >= left && f.x + f.width <= right; }

class DesktopEndToEnd : public EndToEnd {
 protected:
  // The windows on a Space of the desktop, front first.
  Json windows_on_space(std::uint64_t space) {
    const Json shown = control({{"op", "displays"}});
    for (const Json& d : shown.at("displays")) {
      for (const Json& s : d.at("spaces")) {
        if (s.at("id") == space) return s.at("windows");
      }
    }
    return Json::array();
  }
  std::uint64_t current_space() {
    return control({{"op", "displays"}}).at("displays").at(0).at("current_space").get<std::uint64_t>();
  }
  // The user's three fingers on the trackpad: they touch, move `steps` times by `dx` of its
  // width (positive: to the left) and lift. Each touch has an identity of its own, as on a
  // trackpad.
  void swipe(double dx, int steps) {
    double x = 0.6;
    const std::int64_t first = next_touch_;
    next_touch_ += 3;
    auto event = [&](int gesture_phase, int touch_phase) {
      Json touches = Json::array();
      for (int i = 0; i < 3; ++i) {
        touches.push_back({{"identity", first + i}, {"x", x + 0.05 * i}, {"y", 0.5}, {"phase", touch_phase}});
      }
      control({{"op", "post_input"}, {"type", "gesture"}, {"gesture_phase", gesture_phase}, {"touches", touches}});
    };
    event(0x1, 0x1);
    for (int i = 0; i < steps; ++i) {
      x -= dx;
      event(0x4, 0x2);
    }
    event(0x8, 0x8);
  }

 private:
  std::int64_t next_touch_ = 1;
};

TEST_F(DesktopEndToEnd, WindowsOfASecondDisplayReturnToItsStripWhenItIsPluggedBack) {
  start("");
  const Json spec = {{"op", "add_display"},
                     {"bounds", {1920, 0, 1920, 1080}},
                     {"menubar_height", 25},
                     {"dock", "hidden"}};
  const Json plugged = control(spec);
  const auto second = plugged.at("display").get<std::int64_t>();
  const auto space = plugged.at("spaces").at(0).get<std::uint64_t>();
  idle();
  control({{"op", "open_window"}, {"app", "Editor"}, {"title", "X"}, {"frame", {2020, 100, 700, 500}}});
  control({{"op", "open_window"}, {"app", "Editor"}, {"title", "Y"}, {"frame", {2220, 200, 700, 500}}});
  const auto on_second = [&](const std::map<std::string, Frame>& frames) {
    return within(frames.at("X"), 1920, 3840) && within(frames.at("Y"), 1920, 3840) &&
           (tiled(frames, {"X", "Y"}) || tiled(frames, {"Y", "X"}));
  };
  ASSERT_TRUE(eventually([&] { return on_second(desktop()); }));
  const auto before = desktop();
  EXPECT_TRUE(tiled(before, {"A", "B"}));
  EXPECT_EQ(windows_on_space(space).size(), 2u);

  const std::string uuid = control({{"op", "displays"}}).at("displays").at(1).at("uuid");
  control({{"op", "remove_display"}, {"id", second}, {"keep_windows", true}});
  idle();
  EXPECT_EQ(control({{"op", "displays"}}).at("displays").size(), 1u);

  Json again = spec;
  again["id"] = second;
  again["uuid"] = uuid;
  again["space_ids"] = {space};
  control(again);
  EXPECT_TRUE(eventually([&] { return desktop() == before; })) << "X, Y, A and B where they were";
  EXPECT_TRUE(on_second(desktop()));
  EXPECT_EQ(windows_on_space(space).size(), 2u);
  EXPECT_TRUE(eventually([&] {
    const Json shown = control({{"op", "displays"}}).at("displays");
    return shown.size() == 2 && shown.at(1).at("id") == second;
  }));
}

TEST_F(DesktopEndToEnd, ASpaceSwitchedToShowsItsOwnStripAndSwitchingBackShowsTheFirst) {
  start("");
  const std::uint64_t first = current_space();
  const auto before = desktop();
  const auto second = control({{"op", "add_space"}, {"display", 1}}).at("space").get<std::uint64_t>();
  // Gone to at once, as from Mission Control: the daemon may get both reports in one pass.
  control({{"op", "switch_space"}, {"display", 1}, {"space", second}});
  ASSERT_TRUE(eventually([&] { return active().value("native_workspace_id", Json()) == second; }))
      << active().dump();

  control({{"op", "open_window"}, {"app", "Editor"}, {"title", "C"}, {"frame", {500, 500, 600, 400}}});
  EXPECT_TRUE(eventually([&] { return desktop().at("C") != Frame{500, 500, 600, 400}; })) << "C is placed";
  EXPECT_EQ(windows_on_space(second).size(), 1u);
  EXPECT_EQ(desktop().at("C").y, before.at("A").y) << "in a strip of its own, below the menu bar";

  control({{"op", "switch_space"}, {"display", 1}, {"space", first}});
  ASSERT_TRUE(eventually([&] { return active().value("native_workspace_id", Json()) == first; })) << active().dump();
  const auto back = desktop();
  EXPECT_EQ(back.at("A"), before.at("A"));
  EXPECT_EQ(back.at("B"), before.at("B"));
  EXPECT_EQ(on_screen().count("C"), 0u);
}

TEST_F(DesktopEndToEnd, AThreeFingerSwipeScrollsTheStrip) {
  desktop_scenario(kFiveWindows);
  start("[swipe.gesture]\nfingers_count = 3\n");
  // A, B and C from the left edge; D and E wait past the right edge.
  const auto before = desktop();
  ASSERT_TRUE(tiled(before, {"A", "B", "C"}));
  ASSERT_GE(before.at("D").x, 1900);
  swipe(0.03, 10);
  ASSERT_TRUE(eventually([&] {
    const auto now = desktop();
    return now.at("A").x < before.at("A").x && now.at("D").x < before.at("D").x;
  })) << "the strip moved to the left, D came on the screen";
  idle();
  // The strip moved as one: the columns on the screen still stand side by side in their order.
  const auto after = desktop();
  std::vector<std::string> shown;
  for (const char* title : {"A", "B", "C", "D", "E"}) {
    if (within(after.at(title), 0, 1920)) shown.emplace_back(title);
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(tiled(after, shown));
}

// The frame pacer's display link is dropped and made again whenever the active display changes
// while the strip moves: on the default desktop (a 120 Hz display and its windows) and a second
// display, swipes and focus changes between the two displays, alternating as fast as the
// channel takes them, leave the daemon and the channel answering.
TEST_F(DesktopEndToEnd, SwipesAndFocusChangesAcrossTwoDisplaysLeaveTheDaemonAnswering) {
  env["LUMVIK_SIM_SCENARIO"] = std::nullopt;
  start("[swipe.gesture]\nfingers_count = 3\n");
  control_->set_answer_limit(std::chrono::seconds(30));
  control({{"op", "add_display"}, {"bounds", {1512, 0, 1920, 1080}}});
  const Json opened =
      control({{"op", "open_window"}, {"app", "Safari"}, {"title", "S"}, {"frame", {1600, 100, 800, 600}}});
  const std::int64_t there = opened.at("window").get<std::int64_t>();
  idle();
  const std::int64_t here = window_id("Start Page");
  // A hung daemon holds the desktop's lock for good: the next request is not answered in time.
  for (int round = 0; round < 500; ++round) {
    swipe(round % 2 == 0 ? 0.03 : -0.03, 10);
    control({{"op", "focus_window"}, {"id", round % 2 == 0 ? there : here}});
  }
  idle();
  EXPECT_EQ(lumvik({"query", "active"}).status, 0);
}

TEST_F(DesktopEndToEnd, AClickOnAWindowFocusesIt) {
  start("");
  control({{"op", "focus_window"}, {"id", window_id("A")}});
  ASSERT_TRUE(eventually([&] { return active().value("focused_window_title", Json()) == "A"; })) << active().dump();
  const Frame b = desktop().at("B");
  const Json middle = {b.x + b.width / 2, b.y + b.height / 2};
  control({{"op", "post_input"}, {"type", "mouse_moved"}, {"location", middle}});
  control({{"op", "post_input"}, {"type", "left_mouse_down"}, {"location", middle}});
  control({{"op", "post_input"}, {"type", "left_mouse_up"}, {"location", middle}});
  EXPECT_TRUE(eventually([&] { return active().value("focused_window_title", Json()) == "B"; })) << active().dump();
  EXPECT_EQ(control({{"op", "front_process"}}).at("window"), window_id("B"));
}

// Drawn by the picture of the desktop as a group of class "overview" holding its panels.
TEST_F(DesktopEndToEnd, TheOverviewOpenedByItsCommandShowsInThePicture) {
  start("");
  ASSERT_EQ(lumvik({"send-cmd", "overview"}).status, 0);
  EXPECT_TRUE(eventually([&] {
    const Json shown = control({{"op", "own_windows"}});
    for (const Json& w : shown.at("own_windows")) {
      if (w.at("visible") == true && w.at("alpha").get<double>() > 0) return true;
    }
    return false;
  })) << "the overview's panel is shown";
  // The picture shows what the main thread's last display pass published, which may come a
  // pass after the panel was ordered in.
  EXPECT_TRUE(eventually([&] {
    return control({{"op", "svg"}}).at("svg").get<std::string>().find("class=\"overview\"") != std::string::npos;
  }));
}

// The overview's picture of window `id` in the picture of the desktop, in global coordinates:
// the picture shows display 1's top-left corner at the origin of its box.
std::optional<Frame> thumbnail_in(const std::string& svg, std::int64_t id) {
  std::smatch display;
  std::smatch shown;
  const std::regex display_box(R"re(<g class="display" id="display-1">\s*<rect x="([-0-9.]+)" y="([-0-9.]+)")re");
  const std::regex thumbnail(R"re(data-source="window )re" + std::to_string(id) +
                             R"re(" x="([-0-9.]+)" y="([-0-9.]+)" width="([0-9.]+)" height="([0-9.]+)")re");
  if (!std::regex_search(svg, display, display_box) || !std::regex_search(svg, shown, thumbnail)) return std::nullopt;
  return Frame{std::stod(shown[1]) - std::stod(display[1]), std::stod(shown[2]) - std::stod(display[2]),
               std::stod(shown[3]), std::stod(shown[4])};
}

class OverviewEndToEnd : public DesktopEndToEnd {
 protected:
  // Opens the overview with window pictures (screen recording allowed) and waits until its
  // panel shows.
  void open_overview() {
    control({{"op", "set_screen_capture_allowed"}, {"allowed", true}});
    ASSERT_EQ(lumvik({"send-cmd", "overview"}).status, 0);
    ASSERT_TRUE(eventually([&] { return overview_shown(); })) << "the overview's panel is shown";
  }
  bool overview_shown() {
    const Json shown = control({{"op", "own_windows"}});
    for (const Json& w : shown.at("own_windows")) {
      if (w.at("view") == "LumvikOverviewView" && w.at("visible") == true && w.at("alpha").get<double>() > 0)
        return true;
    }
    return false;
  }
  void click(double x, double y) {
    for (const char* type : {"mouse_moved", "left_mouse_down", "left_mouse_up"}) {
      control({{"op", "post_input"}, {"type", type}, {"location", {x, y}}});
    }
  }
};

// A click lands on the overview's panel over the windows: on a thumbnail it closes the
// overview into that window.
TEST_F(OverviewEndToEnd, AClickOnAThumbnailClosesTheOverviewIntoThatWindow) {
  start("");
  control({{"op", "focus_window"}, {"id", window_id("A")}});
  ASSERT_TRUE(eventually([&] { return active().value("focused_window_title", Json()) == "A"; })) << active().dump();
  open_overview();
  std::optional<Frame> b;
  ASSERT_TRUE(eventually([&] {
    return (b = thumbnail_in(control({{"op", "svg"}}).at("svg"), window_id("B"))).has_value();
  })) << "the overview shows B";
  click(b->x + b->width / 2, b->y + b->height / 2);
  EXPECT_TRUE(eventually([&] { return !overview_shown(); })) << "the overview closed";
  EXPECT_TRUE(eventually([&] { return active().value("focused_window_title", Json()) == "B"; })) << active().dump();
}

// The live previews take the frames of their streams as the channel hands them over.
TEST_F(OverviewEndToEnd, ALivePreviewShowsTheFrameOfItsStream) {
  start("");
  open_overview();
  ASSERT_TRUE(eventually([&] {
    const Json listed = control({{"op", "streams"}});
    for (const Json& s : listed.at("streams")) {
      if (s.at("started") == true && s.at("stopped") == false) return true;
    }
    return false;
  })) << "the overview started its streams";
  EXPECT_GE(control({{"op", "stream_frame"}}).at("outputs").get<int>(), 1);
  EXPECT_TRUE(eventually([&] {
    return control({{"op", "svg"}}).at("svg").get<std::string>().find("data-source=\"live window ") !=
           std::string::npos;
  })) << "a thumbnail shows the frame";
}

// The status item's menu as a person uses it: opened, an item picked, and the daemon acts.
TEST_F(DesktopEndToEnd, AnItemPickedInTheStatusMenuActs) {
  start("");
  const auto spaces = [&] { return control({{"op", "displays"}}).at("displays").at(0).at("spaces").size(); };
  const std::size_t before = spaces();
  bool offered = false;
  ASSERT_TRUE(eventually([&] {
    const Json opened = control({{"op", "open_status_menu"}});
    for (const Json& item : opened.at("items"))
      offered = offered || (item.at("title") == "New Desktop" && item.at("enabled") == true);
    return offered;
  })) << "the menu offers a new Desktop";
  control({{"op", "pick_status_menu_item"}, {"title", "New Desktop"}});
  EXPECT_TRUE(eventually([&] { return spaces() == before + 1; }));
  const Json again = control_->request({{"op", "pick_status_menu_item"}, {"title", "New Desktop"}});
  EXPECT_THAT(again.value("error", ""), HasSubstr("no status menu is open")) << "picking closed the menu";
}

// The picture kept in LUMVIK_SIM_SVG shows what the daemon did last: as it quits it puts the
// windows it parked past the display's edge back on the screen.
TEST_F(DesktopEndToEnd, ThePictureFileShowsTheWindowsPutBackAtExit) {
  desktop_scenario(kFiveWindows);
  const std::filesystem::path picture = root / "desktop.svg";
  write_text(config_file(), "");
  control_.emplace();
  daemon_.emplace(daemon(*control_, {{"LUMVIK_SIM_SVG", picture.string()}}));
  idle();
  const std::int64_t e = window_id("E");
  const Frame parked = desktop().at("E");
  ASSERT_GT(parked.x + parked.width, 1920) << "E waits past the right edge";
  ASSERT_EQ(lumvik({"send-cmd", "quit"}).status, 0);
  const ProcessResult end = daemon_->wait();
  daemon_.reset();
  ASSERT_EQ(end.status, 0) << end.err;

  // E's rectangle in the picture, where display 1's box shows the display's top-left corner.
  const std::string svg = read_text(picture);
  std::smatch display;
  std::smatch shown;
  ASSERT_TRUE(
      std::regex_search(svg, display, std::regex(R"re(<g class="display" id="display-1">\s*<rect x="([-0-9.]+)")re")));
  ASSERT_TRUE(std::regex_search(svg, shown,
                                std::regex("<g class=\"window\" id=\"window-" + std::to_string(e) +
                                           R"re(">\s*<rect x="([-0-9.]+)" y="[-0-9.]+" width="([0-9.]+)")re")));
  const double left = std::stod(shown[1]) - std::stod(display[1]);
  EXPECT_GE(left, 0);
  EXPECT_LE(left + std::stod(shown[2]), 1920) << "E is back on the screen in the picture";
}

// While the screen is locked the system reports windows gone that are not; the daemon keeps a
// window that went away until the screen is unlocked.
TEST_F(DesktopEndToEnd, AWindowClosedWhileTheScreenIsLockedLeavesTheStripOnceUnlocked) {
  start("");
  control({{"op", "set_screen_locked"}, {"locked", true}});
  idle();
  control({{"op", "close_window"}, {"id", window_id("B")}});
  idle();
  EXPECT_EQ(on_screen().count("B"), 1u) << "kept while locked";
  control({{"op", "set_screen_locked"}, {"locked", false}});
  EXPECT_TRUE(eventually([&] { return on_screen().count("B") == 0; })) << "gone once unlocked";
  EXPECT_EQ(on_screen().count("A"), 1u);
}

TEST_F(DesktopEndToEnd, RequestsTheChannelRefusesLeaveTheDaemonServing) {
  start("");
  for (const std::string line : {"{\"op\":\"fly\"}", "{\"op\":\"close_window\",\"id\":99999}",
                                 "{\"op\":\"switch_space\",\"space\":\"next\"}", "[]"}) {
    const Json answer = control_->request(Json::parse(line));
    EXPECT_EQ(answer.value("ok", true), false) << line;
    EXPECT_FALSE(answer.value("error", "").empty()) << line;
  }
  idle();
  EXPECT_EQ(on_screen(), desktop());
}

}  // namespace desktop_end_to_end_test
}  // namespace
}  // namespace lumvik::test
