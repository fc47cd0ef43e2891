// Moves, resizes and title changes reported by the system, mirrored into the model; and the
// user's height bands taken from a window resized with the mouse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry_world.h"
#include "log/log.h"
#include "src/ecs/systems/window_reports.h"
#include "src/manager/display.h"

namespace {
namespace window_reports_test {

using namespace lumvik;
using namespace lumvik::systems_test;
using ::testing::ElementsAre;

Event mouse_down(MouseButton button) {
  Event::MouseDown down;
  down.button = button;
  return Event{down};
}
Event mouse_up(MouseButton button) {
  Event::MouseUp up;
  up.button = button;
  return Event{up};
}
Scrolling swiped_scrolling() {
  Scrolling s;
  s.swiped = true;
  return s;
}

class Reports : public GeometryWorld {
 protected:
  sim::Scenario scenario() override {
    return manager_test::editor_scenario({sim::standard_window("one", {{100, 100}, {800, 600}}),
                                          sim::standard_window("two", {{100, 500}, {800, 400}}),
                                          sim::standard_window("three", {{1000, 100}, {500, 400}})});
  }
  sys::CGWindowID id(std::string_view title) { return manager_test::window_titled(manager_test::editor_pid(), title); }
  WindowId wid(std::string_view title) { return static_cast<WindowId>(id(title)); }
  void moved(std::string_view title) { report(Event{Event::WindowMoved{wid(title)}}); }
  void resized(std::string_view title) { report(Event{Event::WindowResized{wid(title)}}); }
  ecs::Tick changed_tick(ecs::Entity e) { return world().component_ticks<Position>(e)->changed; }
  std::size_t position_reads(std::string_view title) {
    std::size_t reads = 0;
    const std::string prefix = fmt::format("window {} ", id(title));
    for (const auto& call : sim::journal("AXUIElementCopyAttributeValue")) {
      reads += call.args.starts_with(prefix) && call.args.ends_with(" AXPosition") ? 1 : 0;
    }
    return reads;
  }
};

TEST_F(Reports, MovesAreFollowedOncePerFrameUnlessTheDaemonMovesTheWindow) {
  build();
  const ecs::Entity one = window("one");
  const ecs::Entity floating = window("two");
  world().insert(floating, Unmanaged::Floating);
  const ecs::Entity minimized = window("three");
  world().insert(minimized, Unmanaged::Minimized);
  frame();
  sim::clear_journal();

  // Five reports of one window: one read, one log line.
  sim::move_window(id("one"), {150, 120});
  for (int i = 0; i < 5; ++i) moved("one");
  sim::move_window(id("two"), {40, 60});
  moved("two");
  sim::move_window(id("three"), {10, 10});
  moved("three");
  logging::Capture log;
  frame();
  EXPECT_EQ(position_reads("one"), 1u);
  EXPECT_EQ(std::ranges::count(log.messages(logging::Level::trace), fmt::format("window {} moved", wid("one"))), 1);
  EXPECT_EQ(*world().get<Position>(one), (Position{150, 120}));
  EXPECT_EQ(*world().get<Position>(floating), (Position{40, 60})) << "a floating window follows the user";
  EXPECT_EQ(*world().get<Bounds>(floating), (Bounds{800, 400}));
  EXPECT_EQ(*world().get<Position>(minimized), (Position{1000, 100})) << "a minimized window's report is ignored";

  // The echo of the daemon's own move: the frame equals the model, nothing changes.
  const ecs::Tick before = changed_tick(one);
  moved("one");
  frame();
  EXPECT_EQ(changed_tick(one), before);

  // While the daemon moves the window, its reports are not even read.
  world().insert(one, RepositionMarker{150, 120});
  sim::clear_journal();
  sim::move_window(id("one"), {0, 0});
  moved("one");
  frame();
  EXPECT_EQ(position_reads("one"), 0u);
}

TEST_F(Reports, ResizesKeepTheLayoutWhereTheUserPutIt) {
  struct Row {
    const char* what;
    std::int32_t first_row_height;  // the model's height of "one", above "two" in a stack
    sys::CGRect two_after;          // the frame the user gives "two"
    std::int32_t first_row_after;
  };
  const std::vector<Row> rows = {
      {"dragged up 50 from a 400-point row", 400, {{100, 450}, {800, 450}}, 350},
      {"a 240-point row keeps at least 201", 240, {{100, 450}, {800, 450}}, 240},
      {"the bottom edge only", 400, {{100, 500}, {800, 450}}, 400},
  };
  for (const Row& row : rows) {
    build();
    const ecs::Entity d = display();
    const ecs::Entity one = window("one");
    const ecs::Entity two = window("two");
    world().get_mut<Bounds>(one)->height = row.first_row_height;
    const ecs::Entity s = strip(d, {Column::stack({StackCell::window(one), StackCell::window(two)})});
    frame();
    sim::move_window(id("two"), row.two_after.origin);
    sim::resize_window(id("two"), row.two_after.size);
    resized("two");
    frame();
    EXPECT_EQ(world().get<Bounds>(one)->height, row.first_row_after) << row.what;
    EXPECT_EQ(world().get<Bounds>(two)->height, 450) << row.what;
    EXPECT_EQ(world().get<Position>(s)->x, 0) << row.what;
    sim::move_window(id("two"), {100, 500});
    sim::resize_window(id("two"), {800, 400});
  }
}

TEST_F(Reports, ALeftEdgeResizeShiftsTheStrip) {
  build();
  const ecs::Entity d = display();
  const ecs::Entity one = window("one");
  const ecs::Entity s = strip(d, {Column::single(one)});
  frame();
  sim::move_window(id("one"), {0, 100});
  sim::resize_window(id("one"), {900, 600});
  resized("one");
  frame();
  EXPECT_EQ(*world().get<Bounds>(one), (Bounds{900, 600}));
  EXPECT_EQ(world().get<Position>(s)->x, -100);
}

TEST_F(Reports, TabsAreStoredQuietlyOrIgnored) {
  build();
  const ecs::Entity d = display();
  const ecs::Entity one = window("one");
  const ecs::Entity two = window("two");
  const ecs::Entity three = window("three");
  LayoutStrip layout;
  layout.columns = {Column::tabs({one, two}), Column::stack({StackCell::window(three)})};
  const ecs::Entity s = world().spawn(layout, Position{}, ecs::ChildOf{d}, ActiveWorkspaceMarker{});
  // "three" stands hidden behind "one" in a stack shown as tabs.
  world().get_mut<LayoutStrip>(s)->tabbed_stacks = {{three, one}};
  frame();
  const auto bounds_tick = [&](ecs::Entity e) { return world().component_ticks<Bounds>(e)->changed; };
  const ecs::Tick one_tick = bounds_tick(one);
  sim::move_window(id("one"), {50, 100});
  sim::resize_window(id("one"), {850, 500});
  resized("one");
  sim::resize_window(id("three"), {300, 300});
  resized("three");
  frame();
  EXPECT_EQ(*world().get<Bounds>(one), (Bounds{850, 500}));
  EXPECT_EQ(bounds_tick(one), one_tick) << "stored without a change mark";
  EXPECT_EQ(world().get<Position>(s)->x, 0) << "no strip shift for a tab";
  EXPECT_EQ(*world().get<Bounds>(three), (Bounds{500, 400})) << "a hidden tab is ignored";
}

TEST_F(Reports, NothingHappensWhileTheActiveStripIsSwiped) {
  build();
  const ecs::Entity d = display();
  const ecs::Entity one = window("one");
  const ecs::Entity s = strip(d, {Column::single(one)});
  world().insert(s, swiped_scrolling());
  frame();
  sim::move_window(id("one"), {0, 100});
  sim::resize_window(id("one"), {900, 600});
  resized("one");
  moved("one");
  frame();
  EXPECT_EQ(*world().get<Bounds>(one), (Bounds{800, 600}));
  EXPECT_EQ(*world().get<Position>(one), (Position{100, 100}));
  // The reports made during the swipe are gone; the next ones are followed.
  world().get_mut<Scrolling>(s)->swiped = false;
  resized("one");
  frame();
  EXPECT_EQ(*world().get<Bounds>(one), (Bounds{900, 600}));
}

TEST_F(Reports, ATitleChangeDropsTheCachedTitle) {
  build();
  const ecs::Entity one = window("one");
  const WindowId w = wid("one");
  frame();
  EXPECT_EQ(api(one).title().value(), "one");
  sim::retitle(id("one"), "renamed");
  EXPECT_EQ(api(one).title().value(), "one");
  report(Event{Event::WindowTitleChanged{w}});
  report(Event{Event::WindowTitleChanged{w + 1000}});  // no such window
  frame();
  EXPECT_EQ(api(one).title().value(), "renamed");
}

class UserHeight : public Reports {
 protected:
  // Padding 5 under a 25-point menu bar: the padded area runs from y 30 to 1080.
  void build_padded() { build(WorldOptions::with_config("[padding]\ntop = 5\n")); }
  // A press, the window's frame set by the user and reported, a release; one frame.
  void drag(std::string_view title, sys::CGRect to, bool button = true) {
    if (button) report(mouse_down(MouseButton::Left));
    sim::move_window(id(title), to.origin);
    sim::resize_window(id(title), to.size);
    resized(title);
    if (button) report(mouse_up(MouseButton::Left));
    frame();
  }
  std::pair<std::int32_t, std::int32_t> bands(ecs::Entity d) {
    const auto* display = world().get<manager::Display>(d);
    return {display->top_band, display->bottom_band};
  }
};

TEST_F(UserHeight, ALoneWindowResizedWithTheMouseSetsTheBands) {
  build_padded();
  const ecs::Entity d = display();
  const ecs::Entity one = window("one");
  const ecs::Entity s = strip(d, {Column::single(one)});
  frame();
  const ecs::Tick strip_tick = world().component_ticks<LayoutStrip>(s)->changed;
  logging::Capture log;
  drag("one", {{100, 130}, {800, 850}});
  EXPECT_EQ(bands(d), std::pair(100, 100));
  const std::string line = fmt::format("user height on display {}: top 100, bottom 100", sim::displays().at(0).id);
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::ecs::systems", line));
  EXPECT_GT(world().component_ticks<LayoutStrip>(s)->changed, strip_tick) << "the strip is laid out again";
  ASSERT_TRUE(world().has<EnsureVisibleMarker>(one));
  EXPECT_TRUE(world().get<EnsureVisibleMarker>(one)->snap);

  // The same drag again: nothing changes.
  world().remove<EnsureVisibleMarker>(one);
  logging::Capture again;
  drag("one", {{100, 130}, {800, 850}});
  EXPECT_FALSE(again.contains(logging::Level::debug, "lumvik::ecs::systems", line));
  EXPECT_FALSE(world().has<EnsureVisibleMarker>(one));
}

TEST_F(UserHeight, StacksTabsAndResizesWithoutTheButtonSetNoBand) {
  build_padded();
  const ecs::Entity d = display();
  const ecs::Entity one = window("one");
  const ecs::Entity two = window("two");
  const ecs::Entity three = window("three");
  strip(d, {Column::stack({StackCell::window(one)}), Column::tabs({two}), Column::single(three)});
  frame();
  drag("one", {{100, 130}, {800, 850}});
  drag("two", {{100, 130}, {800, 850}});
  drag("three", {{1000, 130}, {500, 850}}, false);
  EXPECT_EQ(bands(d), std::pair(0, 0));
  // A right-button press and release do not track either.
  report(mouse_down(MouseButton::Right));
  drag("three", {{1000, 140}, {500, 800}}, false);
  report(mouse_up(MouseButton::Right));
  frame();
  EXPECT_EQ(bands(d), std::pair(0, 0));
}

TEST_F(UserHeight, AtLeast300PointsStayUsableTheTopBandFirst) {
  build();
  const ecs::Entity d = display();
  world().get_mut<manager::Display>(d)->bounds = IRect::from_origin_size({0, 0}, 1920, 725);  // 700 usable
  const ecs::Entity one = window("one");
  strip(d, {Column::single(one)});
  frame();
  drag("one", {{100, 375}, {800, 50}});  // gaps of 350 and 300
  EXPECT_EQ(bands(d), std::pair(350, 300));
  const IRect usable = manager::actual_display_bounds(*world().get<manager::Display>(d), nullptr,
                                                      world().resource<config::Config>());
  EXPECT_EQ(usable.min.y, 25 + 350);
  EXPECT_EQ(usable.max.y, 725 - 50);
}

}  // namespace window_reports_test
}  // namespace
