// A display's notch, menu bar, usable area and Dock measured from its screen on the simulated
// desktop; the active display followed on DisplayChanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "log/log.h"
#include "src/ecs/display_systems.h"
#include "src/platform/application.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "tests/src/ecs/display/display_world.h"
#include "tests/support/config_text.h"

namespace {
namespace geometry_test {

using namespace lumvik;
namespace sim = sys::sim;
using ::testing::HasSubstr;

// One simulated display with its entity and the geometry observer.
class Rig {
 public:
  explicit Rig(sim::DisplaySpec spec, std::string_view config = "") {
    sim::Scenario scenario;
    scenario.displays = {std::move(spec)};
    // The simulation has to be set up before the application starts, because the screens are read
    // from it afterwards.
    sim::reset(scenario, sim::ClockMode::virtual_auto);
    auto [s, r] = make_event_channel();
    receiver.emplace(std::move(r));
    auto started = start_application(s);
    EXPECT_TRUE(started.has_value());
    // A failed start is recorded as a test failure above, but the rig is still completed, without
    // the application resource.
    if (started) app.insert_main_resource(std::move(*started));
    app.insert_resource(test::config_of(config));
    app.add_observer(ecs::sys<update_display_geometry>);
    // The id is taken from the simulation, which assigns it. The scenario holds exactly one
    // display, hence index 0.
    id = sim::displays()[0].id;
    const sys::CGRect bounds = sim::displays()[0].bounds;
    manager::Display d;
    d.id = id;
    // Only id and bounds are filled in; the notch, menu bar and usable area stay at their defaults
    // until measure() is called.
    d.bounds = {{0, 0}, {round_i32(bounds.size.width), round_i32(bounds.size.height)}};
    display = app.world().spawn(d);
  }
  // The observer runs within this call, so model() and dock() can be read straight afterwards,
  // without a frame.
  void measure() { app.world().trigger_targets(DisplayGeometryRequest{}, display); }
  // The reference points into the world's component storage, so it is fetched anew for each use
  // instead of being kept.
  const manager::Display& model() { return *app.world().get<manager::Display>(display); }
  manager::Display& edit() { return *app.world().get_mut<manager::Display>(display); }
  // Empty means that no DockPosition was ever stored, which differs from a stored Hidden.
  std::optional<DockPosition> dock() {
    const auto* d = app.world().get<DockPosition>(display);
    return d == nullptr ? std::nullopt : std::optional<DockPosition>(*d);
  }

  logging::Capture log;
  sys::objc::AutoreleasePool pool;
  // Declared before the app, so it is destroyed after it, and the channel keeps its receiving end
  // for as long as the application may hold the sender.
  std::optional<EventReceiver> receiver;
  ecs::App app;
  sys::CGDirectDisplayID id = 0;
  ecs::Entity display;
};

// The Dock is hidden here, so only the menu bar and notch take space from the screen unless a test
// changes the Dock or the visible frame.
sim::DisplaySpec spec(double width, double height, double menubar, double notch) {
  sim::DisplaySpec d;
  d.bounds = {{0, 0}, {width, height}};
  d.menubar_height = menubar;
  d.notch = notch;
  d.dock = sim::DockSide::hidden;
  return d;
}

TEST(DisplayGeometry, NotchAndMenuBarAreRoundedFromTheScreen) {
  struct Case {
    const char* name;
    sim::DisplaySpec display;
    // Empty leaves the visible frame that the simulation derives from the display itself.
    std::optional<sys::CGRect> visible;
    std::int32_t notch;
    std::int32_t menubar;
    // The log shows the rounded height before it is limited to zero, so it can differ from
    // `menubar`, as with -13 against 0 in the last case.
    const char* line;
  };
  // The menu bar is the gap between the tops of frame and visible frame: 1117 - 1092.4 = 24.6
  // rounds to 25, and 1117 - 1130 = -13 becomes 0. In the first case the safe area of 32.5 rounds
  // to 33 and outweighs the menu bar of 24.
  const Case cases[] = {
      {"safe-area top 32.5", spec(1512, 982, 24, 32.5), std::nullopt, 33, 33, "menu bar on display 1: 33"},
      {"no notch", spec(1512, 982, 24, 0), std::nullopt, 0, 24, "menu bar on display 1: 24"},
      {"visible top 1092.4 under a frame top 1117", spec(1728, 1117, 25, 0), sys::CGRect{{0, 0}, {1728, 1092.4}}, 0,
       25, "menu bar on display 1: 25"},
      {"auto-hidden menu bar: equal tops", spec(1728, 1117, 25, 0), sys::CGRect{{0, 0}, {1728, 1117}}, 0, 0,
       "menu bar on display 1: 0"},
      {"visible frame taller than the frame", spec(1728, 1117, 25, 0), sys::CGRect{{0, 0}, {1728, 1130}}, 0, 0,
       "menu bar on display 1: -13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.display);
    sim::set_visible_frame(r.id, c.visible);
    r.measure();
    EXPECT_EQ(r.model().notch_height, c.notch);
    EXPECT_EQ(r.model().menubar_height, c.menubar);
    EXPECT_TRUE(r.log.contains(logging::Level::debug, kDisplayTarget, c.line));
  }
}

TEST(DisplayGeometry, DockSideAndSizeFollowTheVisibleFrame) {
  // Bounds (0,0)-(1512,982), top inset 38 (notch 38, menu bar 37); AppKit frames from the bottom.
  struct Case {
    sys::CGRect visible;
    DockPosition expected;
  };
  // Each visible frame ends at 944 = 982 - 38 or, for the bottom Dock, at 68 + 876 = 944, so the
  // top inset is never taken for a Dock. The side is the edge with a gap: 68 below, 64 on the
  // left, or 1512 - 1440 = 72 on the right.
  const Case cases[] = {
      {{{0, 68}, {1512, 876}}, {DockPosition::Bottom{68}}},
      {{{64, 0}, {1448, 944}}, {DockPosition::Left{64}}},
      {{{0, 0}, {1440, 944}}, {DockPosition::Right{72}}},
      {{{0, 0}, {1512, 944}}, {DockPosition::Hidden{}}},
  };
  // One rig serves all cases, so each measurement also has to replace the Dock position left by
  // the one before.
  Rig r(spec(1512, 982, 37, 38));
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.expected));
    sim::set_visible_frame(r.id, c.visible);
    r.measure();
    EXPECT_EQ(r.dock(), c.expected);
  }
}

TEST(DisplayGeometry, AChangedUsableAreaResetsTheUserBandsOnce) {
  Rig r(spec(1920, 1080, 25, 0));
  r.edit().top_band = 40;
  r.edit().bottom_band = 60;
  const auto changed_lines = [&] {
    std::size_t n = 0;
    for (const auto& record : r.log.records(logging::Level::debug, kDisplayTarget)) {
      if (record.message.starts_with("usable area on display 1 changed")) ++n;
    }
    return n;
  };

  r.measure();  // first measurement: stored silently, bands kept
  // The area counts from the bottom as AppKit does, so the 25 points of menu bar come off the
  // upper end: 1080 - 25 = 1055.
  EXPECT_EQ(r.model().usable_area, (IRect{{0, 0}, {1920, 1055}}));
  EXPECT_EQ(r.model().top_band, 40);
  r.measure();  // the same area again
  EXPECT_EQ(r.model().bottom_band, 60);
  EXPECT_EQ(changed_lines(), 0u);

  // A Dock on the left moves the left edge of the area to 64. That is a real change against the
  // stored area, so both bands are cleared and one line is logged.
  sim::set_dock(r.id, sim::DockSide::left, 64);
  r.measure();
  EXPECT_EQ(r.model().usable_area, (IRect{{64, 0}, {1920, 1055}}));
  EXPECT_EQ(r.model().top_band, 0);
  EXPECT_EQ(r.model().bottom_band, 0);
  EXPECT_EQ(changed_lines(), 1u);
  EXPECT_EQ(r.dock(), (DockPosition{DockPosition::Left{64}}));
}

TEST(DisplayGeometry, TheConfiguredMenuBarHeightTakesOverAtTheNextMeasurement) {
  Rig r(spec(1920, 1080, 25, 0), "[options]\nmenubar_height = 40\n");
  r.measure();
  EXPECT_EQ(top_inset(r.model()), 40);
  EXPECT_EQ(layout_origin(r.model()), (IVec2{0, 40}));
  r.app.world().insert_resource(test::config_of(""));
  // The configured height is copied into the display when it is measured, so replacing the
  // configuration has no effect on the inset before the next measurement.
  EXPECT_EQ(top_inset(r.model()), 40);  // until measured again
  r.measure();
  EXPECT_EQ(top_inset(r.model()), 25);
}

TEST(DisplayGeometry, AScreenThatIsMissingKeepsThePreviousValuesButTakesTheConfiguration) {
  Rig r(spec(1920, 1080, 25, 0), "[options]\nmenubar_height = 30\n");
  r.measure();
  sim::set_screen_present(r.id, false);
  // The Dock changes while the screen cannot be found, so none of this may show up: the stored
  // position stays Hidden.
  sim::set_dock(r.id, sim::DockSide::bottom, 70);
  r.app.world().insert_resource(test::config_of(""));
  r.measure();
  EXPECT_EQ(r.model().menubar_height, 25);
  EXPECT_EQ(r.model().usable_area, (IRect{{0, 0}, {1920, 1055}}));
  // The configured height does not depend on the screen, so it is cleared even though nothing
  // could be measured.
  EXPECT_EQ(r.model().configured_menubar_height, std::nullopt);
  EXPECT_EQ(r.dock(), (DockPosition{DockPosition::Hidden{}}));
}

// ---- the active display ----------------------------------------------------------------

using display_world::DisplayWorld;

TEST(DisplayChange, EachDisplayChangedIsHandledInAFrameOfItsOwn) {
  DisplayWorld w;
  const ecs::Entity one = w.display(1, {{0, 0}, {1920, 1080}});
  const ecs::Entity two = w.display(2, {{1920, 0}, {3840, 1080}});
  w.world().insert(one, ActiveDisplayMarker{});
  const ecs::Entity window = w.add_window(7);
  // Both events below meet the same answer, display 2. The second one moves no marker any more but
  // still synthesizes its SpaceChanged.
  w.wm->active_display = 2;
  w.frame();
  // Whatever the first frame synthesized is dropped, so that the counts below start from zero.
  w.synthesized().clear();

  w.send(Event{Event::DisplayChanged{}});
  w.send(Event{Event::DisplayChanged{}});
  w.frame();
  EXPECT_THAT(w.synthesized(), ::testing::ElementsAre("SpaceChanged"));
  EXPECT_TRUE(w.world().has<ActiveDisplayMarker>(two));
  EXPECT_FALSE(w.world().has<ActiveDisplayMarker>(one));
  EXPECT_TRUE(w.world().has<VerifyWindowSize>(window));
  w.frame();
  EXPECT_THAT(w.synthesized(), ::testing::ElementsAre("SpaceChanged", "SpaceChanged"));
  w.frame();
  // A third frame adds nothing, so each event was consumed exactly once.
  EXPECT_EQ(w.synthesized().size(), 2u);
}

TEST(DisplayChange, AnUnknownActiveDisplayMovesNoMarkerAndSynthesizesNothing) {
  logging::Capture log;
  DisplayWorld w;
  const ecs::Entity one = w.display(1, {{0, 0}, {1920, 1080}});
  w.world().insert(one, ActiveDisplayMarker{});
  // The fake now has no active display to name. The marker has to stay where it was, or no display
  // would count as active.
  w.wm->active_display = std::nullopt;
  w.frame();
  w.synthesized().clear();
  w.send(Event{Event::DisplayChanged{}});
  w.frame();
  EXPECT_TRUE(log.contains(logging::Level::error, kDisplayTarget, "Unable to get active display id!"));
  EXPECT_TRUE(w.synthesized().empty());
  EXPECT_TRUE(w.world().has<ActiveDisplayMarker>(one));
}

}  // namespace geometry_test
}  // namespace
