// Native tab detection and stray tab folding, in worlds over the fakes.
#include "src/ecs/systems/native_tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace {
namespace native_tabs_test {

using namespace lumvik;

using test::config_of;

using ::testing::ElementsAre;

LayoutStrip strip_of(std::uint64_t space, std::uint32_t row) {
  LayoutStrip strip;
  strip.id = space;
  strip.virtual_index = row;
  return strip;
}

class TabsWorld : public ::testing::Test {
 protected:
  TabsWorld() {
    auto facade = fakes::FakeWindowManager::make();
    // The shared state is taken before the facade moves into the world, so the tests can still
    // change what the window server reports.
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.insert_resource(config_of(""));
    manager::Display display;
    display.id = 1;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    // With the Dock hidden only the menu bar cuts into the display, which leaves y 25 to 1080 as
    // the usable area.
    display_entity = world.spawn(display, ActiveDisplayMarker{}, DockPosition{DockPosition::Hidden{}});
    app_state = std::make_shared<fakes::FakeApplicationState>();
    application = world.spawn(Application{std::make_unique<fakes::FakeApplication>(app_state)});
    strip = world.spawn(strip_of(100, 0), ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    // Focus requests are recorded in the order they are triggered, so a test can also check that
    // there was none.
    world.add_observer([this](ecs::Trigger<FocusRequest> trigger) { focus_requests.push_back(trigger.event()); });
  }

  // A window of the application with that frame, listed by the application, appended to the
  // active strip in a column of its own.
  ecs::Entity window(WindowId id, IRect frame, bool on_screen) {
    auto fake = fakes::FakeWindow::make(id, frame);
    // The state has to be shared with the application before the fake is moved into its Window
    // component below.
    app_state->windows.push_back(fake->shared_state());
    if (on_screen) {
      // An unset list stands for a window server that does not answer, and an empty one for an
      // answer with no visible window. A hidden window is simply left out, so the list is created
      // only once a visible one arrives.
      if (!wm->on_screen) wm->on_screen.emplace();
      wm->on_screen->push_back(id);
    }
    const ecs::Entity e = world.spawn(Window{std::move(fake)}, Position{frame.min.x, frame.min.y},
                                      Bounds{frame.width(), frame.height()}, ecs::ChildOf{application});
    world.get_mut<LayoutStrip>(strip)->append(e);
    return e;
  }
  const LayoutStrip& layout() { return *world.get<LayoutStrip>(strip); }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::shared_ptr<fakes::FakeApplicationState> app_state;
  ecs::Entity display_entity;
  ecs::Entity application;
  ecs::Entity strip;
  std::vector<FocusRequest> focus_requests;
};

// ---- detection -----------------------------------------------------------------------------

class Detection : public TabsWorld {
 protected:
  // The list exists from the start, so windows spawned as hidden count as hidden and not as
  // unknown.
  Detection() { wm->on_screen.emplace(); }
  // The windows spawned before count as seen.
  void settle() { detect->run(world); }
  // The call is the same as in settle(); what counts as new is whatever was spawned since the last
  // run of this one system object.
  void detect_new() { detect->run(world); }
  std::unique_ptr<ecs::System> detect = ecs::make_system(ecs::sys<detect_tabbed_windows>);
};

TEST_F(Detection, ANewWindowOverAHiddenTwinBecomesItsFirstShownTab) {
  const ecs::Entity hidden = window(1, IRect::from_origin_size({100, 25}, 800, 600), false);
  settle();
  const ecs::Entity added = window(2, IRect::from_origin_size({100, 25}, 800, 600), true);
  detect_new();
  ASSERT_EQ(layout().columns.size(), 1u);
  // The new window gives up the column that window() appended for it and goes in front of its twin
  // in the twin's column. It also takes the focus.
  EXPECT_EQ(layout().columns[0], Column::tabs({added, hidden}));
  EXPECT_TRUE(world.has<FocusedMarker>(added));
  EXPECT_THAT(focus_requests, ElementsAre(FocusRequest{added, false}));
}

TEST_F(Detection, AVisibleTwinIsNeverALeader) {
  // Tabs of one native group hide each other, so two windows on screen at the same frame are
  // separate windows and keep their columns.
  window(1, IRect::from_origin_size({100, 25}, 800, 600), true);
  settle();
  window(2, IRect::from_origin_size({100, 25}, 800, 600), true);
  detect_new();
  EXPECT_EQ(layout().columns.size(), 2u);
  EXPECT_TRUE(focus_requests.empty());
}

TEST_F(Detection, TheSecondChoiceTakesTheNearestCandidateOffTheDisplay) {
  // Shown while they arrive (so they do not group with each other), then parked hidden.
  const ecs::Entity far = window(1, IRect::from_origin_size({1540, 25}, 800, 600), true);
  const ecs::Entity near = window(2, IRect::from_origin_size({1510, 25}, 800, 600), true);
  settle();
  ASSERT_EQ(layout().columns.size(), 2u);
  // Clearing keeps the list set but empty: the server still answers, and both windows are now
  // hidden.
  wm->on_screen->clear();
  // No candidate shares the origin (1500, 60), so the exact match fails. Both reach past the right
  // edge at 1920, and the one at x 1510 is nearer than the one at 1540.
  const ecs::Entity added = window(3, IRect::from_origin_size({1500, 60}, 800, 600), true);
  detect_new();
  ASSERT_EQ(layout().columns.size(), 2u);
  EXPECT_EQ(layout().columns[0], Column::single(far));
  EXPECT_EQ(layout().columns[1], Column::tabs({added, near}));
}

TEST_F(Detection, ACandidateEntirelyOnTheDisplayAtAnotherOriginIsNoLeader) {
  // This window spans x 200 to 1000, fully on the display. Unlike the candidates that stick out in
  // the test above, it would need the same origin to be taken as a leader.
  window(1, IRect::from_origin_size({200, 25}, 800, 600), false);
  settle();
  window(2, IRect::from_origin_size({100, 25}, 800, 600), true);
  detect_new();
  EXPECT_EQ(layout().columns.size(), 2u);
}

TEST_F(Detection, DisableNativeTabsSwitchesBothSystemsOff) {
  struct Case {
    std::optional<std::string> config;
    bool enabled;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"[options]\ndisable_native_tabs = false\n", true},
                        Case{"[options]\ndisable_native_tabs = true\n", false}}) {
    ecs::World w;
    if (c.config) w.insert_resource(config_of(*c.config));
    // The inner expectation counts only if the system really runs, hence the check of the outcome.
    // Without a config resource native tabs stay enabled.
    EXPECT_EQ(w.run_system_once(ecs::named("enabled", [&](std::optional<ecs::Res<config::Config>> config) {
                EXPECT_EQ(native_tabs_enabled(std::move(config)), c.enabled) << c.config.value_or("no config");
              })),
              ecs::RunOutcome::Ran);
  }
}

// ---- folding -------------------------------------------------------------------------------

class Folding : public TabsWorld {
 protected:
  void fold() { folding->run(world); }
  std::unique_ptr<ecs::System> folding = ecs::make_system(ecs::sys<fold_stray_native_tabs>);
};

TEST_F(Folding, AHiddenSingleJoinsItsVisibleTwinsTabs) {
  const IRect frame = IRect::from_origin_size({900, 25}, 800, 600);
  const ecs::Entity stray = window(1, frame, false);
  const ecs::Entity shown = window(2, frame, true);
  const ecs::Entity other = window(3, frame, false);
  // window() gave each window a column of its own, so the starting layout is set by hand: a lone
  // hidden window beside a group whose first tab is visible.
  world.get_mut<LayoutStrip>(strip)->columns = {Column::single(stray), Column::tabs({shown, other})};
  fold();
  ASSERT_EQ(layout().columns.size(), 1u);
  EXPECT_EQ(layout().columns[0], Column::tabs({stray, shown, other}));
  EXPECT_TRUE(world.has<ReshuffleAroundMarker>(stray));
}

TEST_F(Folding, NothingFoldsWithoutAVisibleLeaderOrAHiddenStray) {
  struct Case {
    std::string name;
    bool first_on_screen;
    bool second_on_screen;
  };
  for (const Case& c : {Case{"both visible", true, true}, Case{"both hidden", false, false}}) {
    SCOPED_TRACE(c.name);
    // The fixture's world serves both rounds. Columns, screen list and application windows are
    // emptied so that the second round sees only its own two windows.
    world.get_mut<LayoutStrip>(strip)->columns.clear();
    wm->on_screen.reset();
    app_state->windows.clear();
    const IRect frame = IRect::from_origin_size({100, 25}, 800, 600);
    window(10, frame, c.first_on_screen);
    window(11, frame, c.second_on_screen);
    // In the hidden round window() never creates the list. Left unset it would mean no answer, and
    // the test would pass without reaching the rule it is about.
    if (!wm->on_screen) wm->on_screen.emplace();
    fold();
    EXPECT_EQ(layout().columns.size(), 2u);
  }
}

TEST_F(Folding, UnchangedColumnsAreNotLookedAtAgain) {
  const IRect frame = IRect::from_origin_size({100, 25}, 800, 600);
  const ecs::Entity stray = window(1, frame, false);
  const ecs::Entity shown = window(2, frame, true);
  const auto on_screen = wm->on_screen;
  wm->on_screen.reset();  // the window server does not answer
  fold();
  EXPECT_EQ(layout().columns.size(), 2u);
  wm->on_screen = on_screen;
  // The stray could fold now, but the run without an answer has already stored these records, and
  // equal records end the run early.
  fold();
  EXPECT_EQ(layout().columns.size(), 2u) << "the same records: no new look";

  world.get_mut<Position>(shown)->x = 101;  // within a point: still twins, but the records changed
  fold();
  EXPECT_EQ(layout().columns, (std::deque<Column>{Column::tabs({stray, shown})}));
}

TEST_F(Folding, HeadsOutOfViewGiveNoRecords) {
  struct Case {
    std::string name;
    IVec2 origin;
  };
  // Usable area (0,25)-(1920,1080), sliver width and padding as configured by default.
  for (const Case& c : {Case{"right of the display", {1960, 25}}, Case{"at the bottom", {100, 1069}}}) {
    SCOPED_TRACE(c.name);
    world.get_mut<LayoutStrip>(strip)->columns.clear();
    wm->on_screen.reset();
    app_state->windows.clear();
    const IRect frame = IRect::from_origin_size(c.origin, 800, 600);
    // This is a hidden window with a visible twin, a pair that would fold if it were in view, so
    // only the position keeps the columns apart. At y 1069 just 11 points remain above the bottom
    // at 1080.
    window(20, frame, false);
    window(21, frame, true);
    fold();
    EXPECT_EQ(layout().columns.size(), 2u);
  }
}

}  // namespace native_tabs_test
}  // namespace
