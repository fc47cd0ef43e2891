// Start-up on the simulated desktop: displays and strips need no window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecs/hierarchy.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "sys/skylight.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace startup_test {

using namespace lumvik;
using lumvik::test::Harness;

// The second display starts at the first one's right edge (x = 1728) and has a negative top (y =
// -200), so an origin that is not computed per display shows up: below the 24-point menu bars the
// strips belong at (0, 24) and (1728, -176).
constexpr std::string_view kTwoDisplays = R"(
[[display]]
bounds = [0, 0, 1728, 1117]
menubar_height = 24
spaces = 2
current_space = 1
[[display]]
bounds = [1728, -200, 1920, 1080]
menubar_height = 24
spaces = 2
)";

// A copy of what the checks need from one strip. The space is the strip's id, comparable with the
// Space ids the manager reports, and the row is its virtual index, 0 being the first row.
struct StartStrip {
  std::uint64_t space = 0;
  std::uint32_t row = 0;
  Position origin;
  bool active = false;
  bool selected = false;
};

// Walks the strips of the whole world and keeps those whose parent is the given display. The
// markers are read as flags, not used as filters, so inactive and unselected strips are returned
// too. The order is the query's, so callers must not rely on it.
std::vector<StartStrip> strips_of(ecs::World& world, ecs::Entity display) {
  std::vector<StartStrip> strips;
  for (auto [strip, position, parent, active, selected] :
       world.query<const LayoutStrip&, const Position&, const ecs::ChildOf&, ecs::Has<ActiveWorkspaceMarker>,
                   ecs::Has<SelectedVirtualMarker>>()) {
    if (parent.parent == display) strips.push_back({strip.id, strip.virtual_index, position, active, selected});
  }
  return strips;
}

TEST(StartUp, TwoDisplaysGetTheirStripsAndOneActiveStripOnTheMenuBarDisplay) {
  auto h = Harness::start({.desktop = std::string(kTwoDisplays)});
  h.settle();
  // Asked of the window system rather than of the daemon's own markers, so the check below
  // compares two independent answers.
  const auto menubar_display = manager::active_display_id(sys::SLSMainConnectionID());
  ASSERT_TRUE(menubar_display.has_value());

  int displays = 0;
  for (auto [entity, display, active] :
       h.world().query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>>()) {
    ++displays;
    const auto strips = strips_of(h.world(), entity);
    // One strip for each of the display's two Spaces, as the configuration asks for no further
    // rows.
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(active, display.id == *menubar_display);
    const auto current = *manager::display_current_space(sys::SLSMainConnectionID(), display.id);
    for (const StartStrip& s : strips) {
      EXPECT_EQ(s.row, 0u);
      EXPECT_EQ(s.origin, (Position{display.bounds.min.x, display.bounds.min.y + 24}));
      const bool current_space = s.space == current;
      // Being active takes both conditions: each display has a current Space, but only the current
      // one on the menu bar display counts, which leaves one active strip out of four. Being
      // selected is decided per Space, so it holds for hidden Spaces as well.
      EXPECT_EQ(s.active, current_space && active) << "space " << s.space;
      EXPECT_TRUE(s.selected) << "the only row of its Space";
    }
  }
  EXPECT_EQ(displays, 2);
  // Counted over the whole world, so that an active marker on an entity the loop above did not
  // visit is noticed too.
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>().count()), 1u);
  EXPECT_FALSE(h.world().has_resource<Initializing>()) << "start-up ends without any window";
  EXPECT_TRUE(h.log().contains(logging::Level::info, "lumvik::ecs::systems", "Initialization: found 0 windows."));
}

TEST(StartUp, DefaultWorkspacesGiveFurtherRowsAtTheFirstRowsOrigin) {
  auto h = Harness::start({.desktop = std::string(kTwoDisplays), .config = "default_workspaces = 3\n"});
  h.settle();
  for (auto [entity, display] : h.world().query<ecs::Entity, const manager::Display&>()) {
    const auto strips = strips_of(h.world(), entity);
    // Two Spaces with three rows each.
    ASSERT_EQ(strips.size(), 6u);
    // Found in a pass of its own, because a further row may come before the active one in the
    // list. On a display without an active strip it stays empty and equals no Space id, so all six
    // rows are then expected at the first row's origin.
    std::optional<std::uint64_t> active_space;
    for (const StartStrip& s : strips) {
      if (s.active) active_space = s.space;
    }
    for (const StartStrip& s : strips) {
      // The further rows of the active row's Space are parked beyond the display's corner.
      const Position expected = s.row > 0 && s.space == active_space
                                    ? Position{display.bounds.max.x - 10, display.bounds.max.y - 10}
                                    : Position{display.bounds.min.x, display.bounds.min.y + 24};
      EXPECT_EQ(s.origin, expected) << "space " << s.space << " row " << s.row;
      if (s.row > 0) {
        EXPECT_FALSE(s.active || s.selected);
      }
    }
  }
}

// ---- the default desktop ----------------------------------------------------------------

// The row-0 strip of each Space, by Space id.
std::map<std::uint64_t, const LayoutStrip*> first_rows(ecs::World& world) {
  // The pointers lead into the world's own storage, so use the map before anything runs that could
  // add, remove or move strips.
  std::map<std::uint64_t, const LayoutStrip*> rows;
  for (const LayoutStrip& strip : world.query<const LayoutStrip&>()) {
    if (strip.virtual_index == 0) rows[strip.id] = &strip;
  }
  return rows;
}

// Every standard window of the desktop stands in the first row of its Space, where the model
// puts it, and the shown row is laid out left to right.
void expect_every_window_in_its_first_row(Harness& h) {
  // The desktop must have settled before this, since the frames are compared exactly with the
  // model. A failed ASSERT here leaves only this helper, not the test that called it.
  const auto rows = first_rows(h.world());
  std::size_t checked = 0;
  for (sys::CGWindowID id : sys::sim::z_order()) {
    const auto state = sys::sim::window(id);
    if (!state || state->subrole != "AXStandardWindow" || state->spaces.empty()) continue;
    ++checked;
    const auto entity = test::entity_of_window(h, static_cast<WindowId>(id));
    ASSERT_TRUE(entity.has_value()) << state->title;
    // A window that belongs to several Spaces is looked up under the first of them.
    const auto row = rows.find(state->spaces.front());
    ASSERT_NE(row, rows.end()) << state->title << ": no strip for its Space";
    EXPECT_TRUE(row->second->contains(*entity)) << state->title << " is not in the first row of its Space";
    const Position& position = *h.world().get<Position>(*entity);
    const Bounds& bounds = *h.world().get<Bounds>(*entity);
    EXPECT_EQ(state->frame.origin.x, position.x) << state->title;
    EXPECT_EQ(state->frame.origin.y, position.y) << state->title;
    EXPECT_EQ(state->frame.size.width, bounds.width) << state->title;
    EXPECT_EQ(state->frame.size.height, bounds.height) << state->title;
  }
  // Keeps the loop from passing without having checked anything, and agrees with the number of
  // windows the start-up log reports.
  EXPECT_EQ(checked, 7u);
  // The shown row, left to right as far as its columns fit on the display (the rest are
  // parked at its edge).
  const double right_edge = sys::sim::displays().front().bounds.size.width;
  // The width serves as the right edge, which fits a display that starts at x = 0. The first
  // window reaching past it ends the walk, as those after it stand further right in the row or are
  // parked.
  for (auto [strip, active] : h.world().query<const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>>()) {
    if (!active) continue;
    std::optional<sys::CGRect> previous;
    for (ecs::Entity window : strip.all_windows()) {
      const auto frame = sys::sim::window(static_cast<sys::CGWindowID>((*h.world().get<Window>(window))->id()))->frame;
      if (frame.origin.x + frame.size.width > right_edge) break;
      if (previous) {
        // Touching windows and gaps pass, overlaps do not: after a window that ends at x = 600 the
        // next may start at 600 or later.
        EXPECT_LE(previous->origin.x + previous->size.width, frame.origin.x);
      }
      previous = frame;
    }
  }
}

TEST(StartUp, TheDefaultDesktopIsTiledByItsSpacesAndTwoRunsMakeTheSameCalls) {
  // The harness is local to the lambda, so the first daemon and its desktop are gone before the
  // second run starts. The record is taken after the stop and therefore covers the exit as well.
  const auto run = [](bool check) {
    auto h = Harness::start();
    h.settle();
    if (check) {
      EXPECT_FALSE(h.world().has_resource<Initializing>());
      EXPECT_TRUE(h.log().contains(logging::Level::info, "lumvik::ecs::systems", "Initialization: found 7 windows."));
      // The windows of the Space not shown are missing from the applications' lists: the
      // brute-force scan finds them.
      EXPECT_TRUE(h.log().contains(
          logging::Level::debug, "lumvik::manager",
          fmt::format("{} has unresolved window on other desktops, bruteforcing them.", *sys::sim::pid_of("Notes"))));
      expect_every_window_in_its_first_row(h);
    }
    EXPECT_EQ(h.stop(), ecs::AppExit::success());
    return h.run_record();
  };
  const test::RunRecord first = run(true);
  const test::RunRecord second = run(false);
  test::expect_same_run(first, second);
}

// The Editor with two windows, to append to a desktop.
constexpr std::string_view kEditorWindows = R"(
[[app]]
name = "Editor"
[[app.window]]
title = "E1"
[[app.window]]
title = "E2"
)";

// An application whose element cannot be created holds start-up back for two seconds at most.
TEST(StartUp, AnApplicationWithoutElementEndsStartUpAfterTwoSeconds) {
  const std::string kDesktop = lumvik::test::plain_display_desktop(std::string(kEditorWindows) + R"(
[[app]]
name = "Broken"
pid = 900
[[app.window]]
title = "B"
)");
  std::vector<sys::sim::Fault> faults;
  // Limited to the fixed pid 900 given above, so Editor gets its element as usual.
  faults.push_back(sys::sim::Fault::null("AXUIElementCreateApplication").for_pid(900));
  auto h = Harness::start({.desktop = kDesktop, .faults = std::move(faults)});
  h.frames(3);
  // Still starting after three frames, which shows that the daemon waits for the application
  // instead of skipping it at once.
  EXPECT_TRUE(h.world().has_resource<Initializing>());
  h.run_until([&] { return !h.world().has_resource<Initializing>(); }, ecs::Duration::seconds(5));
  // The lower bound: start-up must not have given up on the application before its two seconds
  // were over.
  EXPECT_GE(h.now(), ecs::Duration::seconds(2));
  h.settle();
  // Editor's windows are tiled although the other application never came up, and B has no place in
  // the row. The asterisk marks the focused window.
  EXPECT_EQ(h.strip(), "E1* E2");
}

// A window that a rule floats is left out of the strips at start-up too, where it stands.
TEST(StartUp, AWindowARuleFloatsStaysOutOfTheStripsWhereItStands) {
  const std::string kDesktop = lumvik::test::plain_display_desktop(std::string(kEditorWindows) + R"(
[[app]]
name = "Palette"
[[app.window]]
title = "tools"
frame = [900, 300, 200, 200]
)");
  // The rule picks the window by its title, so Editor's two windows are tiled normally beside it.
  auto h = Harness::start({.desktop = kDesktop, .config = "[windows.palette]\ntitle = \"tools\"\nfloating = true\n"});
  h.settle();
  ASSERT_FALSE(h.world().has_resource<Initializing>());
  const auto tools = lumvik::test::entity_of(h, "tools");
  ASSERT_TRUE(tools.has_value());
  const Unmanaged* unmanaged = h.world().get<Unmanaged>(*tools);
  // The component must exist before its value is read: a tiled window would fail here, one
  // unmanaged for another reason on the next line.
  ASSERT_NE(unmanaged, nullptr);
  EXPECT_EQ(*unmanaged, Unmanaged::Floating);
  EXPECT_EQ(h.strip(), "E1* E2");
  const sys::CGRect frame = lumvik::test::frame_of(h, "tools");
  // The origin is still the one given in the desktop's description, so floating the window did not
  // move it.
  EXPECT_EQ(frame.origin.x, 900);
  EXPECT_EQ(frame.origin.y, 300);
}

}  // namespace startup_test
}  // namespace
