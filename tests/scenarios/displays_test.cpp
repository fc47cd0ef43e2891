// Displays that come, go, move and change their Dock and menu bar, on the simulated desktop:
// the display entities, the rows of their Spaces and the windows in them follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/display.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace displays_test {

using namespace lumvik;
using lumvik::test::frame_of;
using lumvik::test::Harness;
using ::testing::HasSubstr;
namespace sim = sys::sim;

// Display 1 (0,0)-(1920,1080) and display 2 (1920,0)-(3840,1080), menu bars 25, Docks hidden;
// display 2's Space shows X and Y, 960 wide each.
const std::string kTwoDisplays = lumvik::test::two_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "X"
frame = [1920, 25, 960, 1055]
display = 1
[[app.window]]
title = "Y"
frame = [2880, 25, 960, 1055]
display = 1
)");

// Starts the daemon on the two-display desktop for every test below and keeps what they need to
// unplug display 2 and plug it back. The helpers query the world afresh on each call and cache
// nothing, so their answers hold only until the next step that advances the daemon.
struct TwoDisplays {
  Harness h = Harness::start({.desktop = kTwoDisplays});
  sim::DisplayState second;

  TwoDisplays() {
    h.settle();
    // A copy, taken once the start has settled and while display 2 is still connected. Index 1 is
    // its place in the list, not its id, and after an unplug the list no longer has that entry, so
    // the tests read the id, UUID, bounds and Spaces from here.
    second = sim::displays()[1];
  }

  // The same display plugged back: its id, UUID and Space.
  sim::DisplaySpec second_again() const {
    sim::DisplaySpec spec;
    spec.id = second.id;
    spec.uuid = second.uuid;
    spec.bounds = second.bounds;
    spec.menubar_height = 25;
    spec.dock = sim::DockSide::hidden;
    // Only the first Space is handed back. Its id is the one display 2's row had before the
    // unplug, and the tests expect the row found after the replug to be for that Space.
    spec.space_ids = {second.spaces[0]};
    return spec;
  }

  // Until the settling and the confirming reconciliation passes have run.
  void reconcile() {
    h.advance(ecs::Duration::seconds(2));
    h.settle();
  }

  std::vector<ecs::Entity> displays() {
    std::vector<ecs::Entity> out;
    for (ecs::Entity e : h.world().query<ecs::Entity, ecs::With<manager::Display>>()) out.push_back(e);
    return out;
  }
  // Empty when no display entity has the id. Some tests dereference the result unchecked, which is
  // valid only while that display is connected.
  std::optional<ecs::Entity> display_entity(std::uint32_t id) {
    for (auto [e, d] : h.world().query<ecs::Entity, const manager::Display&>()) {
      if (d.id == id) return e;
    }
    return std::nullopt;
  }
  std::vector<ecs::Entity> orphans() {
    std::vector<ecs::Entity> out;
    // The parent is optional in the query so that strips without one are visited too; requiring
    // ChildOf would filter out the very rows sought here.
    for (auto [e, parent] : h.world().query<ecs::Entity, ecs::Opt<const ecs::ChildOf&>, ecs::With<LayoutStrip>>()) {
      if (parent == nullptr) out.push_back(e);
    }
    return out;
  }
  // The strip holding the window, and its display.
  std::optional<std::pair<ecs::Entity, ecs::Entity>> strip_of(std::string_view title) {
    const auto window = lumvik::test::entity_of(h, title);
    // Parentless strips are searched as well, and for them the second of the pair is the
    // placeholder entity. The result is empty if the title has no entity or no strip contains the
    // window, as with a floating one.
    for (auto [e, strip, parent] : h.world().query<ecs::Entity, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>>()) {
      if (window && strip.contains(*window)) {
        return std::pair{e, parent == nullptr ? ecs::Entity::placeholder() : parent->parent};
      }
    }
    return std::nullopt;
  }
  bool floating(std::string_view title) {
    const auto window = lumvik::test::entity_of(h, title);
    // An unknown title, a window without the Unmanaged component and one unmanaged in another way
    // all give false.
    const auto* unmanaged = window ? h.world().get<Unmanaged>(*window) : nullptr;
    return unmanaged != nullptr && *unmanaged == Unmanaged::Floating;
  }
};

// Edges count as inside: for the area (0,25)-(1920,1080), a frame at y 25 with height 1055 ends at
// 1080 and passes, while one at y 26 with the same height fails.
bool within(const sys::CGRect& frame, const IRect& area) {
  return frame.origin.x >= area.min.x && frame.origin.y >= area.min.y &&
         frame.origin.x + frame.size.width <= area.max.x && frame.origin.y + frame.size.height <= area.max.y;
}

TEST(Displays, UnpluggedDisplaysWindowsJoinTheRowTheSystemShowsThem) {
  TwoDisplays t;
  ASSERT_EQ(t.h.strip(1), "X* Y");
  logging::Capture log;
  // Shared with the observer, which the world keeps. The fixture is declared first and so
  // destroyed last; a reference to a local counter could dangle while the world is torn down.
  auto setup_checks = std::make_shared<int>(0);
  t.h.world().add_observer([setup_checks](ecs::Trigger<DisplaySetupCheck>) { ++*setup_checks; });
  t.h.unplug(t.second.id);
  t.reconcile();

  EXPECT_EQ(t.displays().size(), 1u);
  EXPECT_TRUE(t.orphans().empty());
  const auto x = t.strip_of("X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->second, t.display_entity(1));
  const LayoutStrip& row = *t.h.world().get<LayoutStrip>(x->first);
  // Also guards the unsigned subtractions below, which would wrap around on a shorter row.
  ASSERT_GE(row.columns.size(), 2u);
  EXPECT_EQ(row.column_head(row.columns.size() - 2), lumvik::test::entity_of(t.h, "X"));
  EXPECT_EQ(row.column_head(row.columns.size() - 1), lumvik::test::entity_of(t.h, "Y"));
  EXPECT_EQ(frame_of(t.h, "X").size.width, 960);
  EXPECT_EQ(frame_of(t.h, "Y").size.width, 960);
  std::size_t checks = 0;
  for (const auto& record : log.records()) checks += record.message == "Display Moved: 1";
  EXPECT_EQ(checks, 2u) << "a settling and a confirming pass";
  // The setup check is triggered once for the whole unplug, although two passes were logged.
  EXPECT_EQ(*setup_checks, 1);

  // Plugged back within 30 s: the display returns with one new empty row, and no orphan timed out.
  t.h.plug(t.second_again());
  t.reconcile();
  const auto back = t.display_entity(t.second.id);
  ASSERT_TRUE(back);
  std::size_t rows = 0;
  for (auto [strip, parent] : t.h.world().query<const LayoutStrip&, const ecs::ChildOf&>()) {
    if (parent.parent != *back) continue;
    ++rows;
    EXPECT_EQ(strip.id, t.second.spaces[0]);
    // X and Y joined display 1's row at the unplug, so the returning row has nothing to hold.
    EXPECT_TRUE(strip.columns.empty());
  }
  EXPECT_EQ(rows, 1u);
  EXPECT_TRUE(log.contains(logging::Level::debug, kDisplayTarget,
                           fmt::format("new workspace {} on display {}", t.second.spaces[0], *back)));
  // Runs past the 30 s limit, so that a row still waiting as an orphan would have logged its
  // timeout by now.
  t.h.advance(ecs::Duration::seconds(31));
  for (const auto& record : log.records()) EXPECT_THAT(record.message, ::testing::Not(HasSubstr("could not be re-inserted")));
}

TEST(Displays, ADisplayPluggedBackInTimeTakesItsRowBack) {
  TwoDisplays t;
  // With true the windows stay on the unplugged display's Space, so its row is orphaned with X and
  // Y in it instead of being emptied into display 1's.
  t.h.unplug(t.second.id, true);
  t.reconcile();
  ASSERT_EQ(t.orphans().size(), 1u);
  const ecs::Entity orphan = t.orphans().front();
  EXPECT_EQ(t.strip_of("X")->first, orphan);
  EXPECT_EQ(t.strip_of("Y")->first, orphan);

  t.h.plug(t.second_again());
  t.reconcile();
  EXPECT_TRUE(t.orphans().empty());
  const auto back = t.display_entity(t.second.id);
  ASSERT_TRUE(back);
  // Comparing the entity shows that the orphaned strip itself was reattached, not replaced by a
  // new one with the same windows.
  EXPECT_EQ(t.strip_of("X"), (std::pair{orphan, *back}));
  EXPECT_EQ(t.h.strip(1), "X* Y");
  EXPECT_EQ(frame_of(t.h, "X").size.width, 960);
  EXPECT_EQ(frame_of(t.h, "Y").size.width, 960);
  EXPECT_GE(frame_of(t.h, "X").origin.x, 1920);
}

TEST(Displays, AnOrphanNotTakenInWithin30SecondsLeavesItsWindowsFloatingOnTheActiveDisplay) {
  TwoDisplays t;
  logging::Capture log;
  t.h.unplug(t.second.id, true);
  t.reconcile();
  ASSERT_EQ(t.orphans().size(), 1u);
  t.h.advance(ecs::Duration::seconds(31));
  t.h.settle();

  EXPECT_TRUE(t.orphans().empty());
  const auto records = log.records();
  const auto timed_out = std::count_if(records.begin(), records.end(), [&](const auto& r) {
    // Only the start and end of the message are matched, since the part between them is not fixed
    // here.
    return r.message.starts_with(fmt::format("Orphaned strip {} ([", t.second.spaces[0])) &&
           r.message.ends_with("could not be re-inserted after 30s.");
  });
  EXPECT_EQ(timed_out, 1);
  // Display 1's usable area below its menu bar, in the global coordinates of the frames.
  const IRect usable{{0, 25}, {1920, 1080}};
  for (const char* title : {"X", "Y"}) {
    SCOPED_TRACE(title);
    EXPECT_TRUE(t.floating(title));
    // A floating window must have left its strip as well; being in both states would let the
    // layout go on placing it.
    EXPECT_FALSE(t.strip_of(title).has_value());
    const sys::CGRect frame = sim::window(t.h.window_id(title))->frame;
    EXPECT_TRUE(within(frame, usable)) << frame.origin.x << "," << frame.origin.y << " " << frame.size.width << "x"
                                       << frame.size.height;
  }
}

TEST(Displays, AMovedDisplayTakesItsRowAndWindowsAlong) {
  TwoDisplays t;
  const sys::CGRect a_before = frame_of(t.h, "X");
  const auto row_one = t.strip_of("X");
  // Display 1's strip positions before the move, compared with those after it to show that the
  // neighbour's row is not shifted along.
  std::vector<Position> display_one_strips;
  for (auto [position, parent] : t.h.world().query<const Position&, const ecs::ChildOf&, ecs::With<LayoutStrip>>()) {
    if (parent.parent == *t.display_entity(1)) display_one_strips.push_back(position);
  }
  // Display 2's left edge goes from 1920 to 3360, leaving a gap beside display 1. With X at 1920
  // and 960 wide, X is expected at 3360 and Y at 1920 + 960 + 1440 = 4320.
  t.h.move_display(t.second.id, {1920 + 1440, 0});
  t.reconcile();
  EXPECT_EQ(frame_of(t.h, "X").origin.x, a_before.origin.x + 1440);
  EXPECT_EQ(frame_of(t.h, "Y").origin.x, a_before.origin.x + 960 + 1440);
  EXPECT_EQ(t.strip_of("X"), row_one);
  std::vector<Position> after;
  for (auto [position, parent] : t.h.world().query<const Position&, const ecs::ChildOf&, ecs::With<LayoutStrip>>()) {
    if (parent.parent == *t.display_entity(1)) after.push_back(position);
  }
  EXPECT_EQ(after, display_one_strips);
}

TEST(Displays, TheActiveMenuBarMovesTheActiveDisplayMarker) {
  TwoDisplays t;
  // Discards the events from the start, so that the count at the end covers the menu bar change
  // alone.
  t.h.take_events();
  sim::set_active_menu_bar_display(t.second.id);
  t.h.settle();
  std::vector<ecs::Entity> active;
  for (ecs::Entity e : t.h.world().query<ecs::Entity, ecs::With<ActiveDisplayMarker>>()) active.push_back(e);
  // Comparing the whole list also fails if display 1 keeps its marker.
  EXPECT_EQ(active, (std::vector<ecs::Entity>{*t.display_entity(t.second.id)}));
  // The workspace's notification that the active Space changed with the display, and the
  // daemon's own after it took the new active display.
  const auto events = t.h.take_events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "SpaceChanged"), 2);
}

TEST(Displays, TheDockMovedToTheLeftNarrowsTheUsableArea) {
  TwoDisplays t;
  t.h.set_dock(1, sim::DockSide::left, 64);
  t.reconcile();
  const auto one = t.display_entity(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*t.h.world().get<DockPosition>(*one), (DockPosition{DockPosition::Left{64}}));
  // Display 1 begins at x 0, so a Dock 64 points wide on the left moves the usable area's left
  // edge to 64.
  EXPECT_EQ(t.h.world().get<manager::Display>(*one)->usable_area->min.x, 64);
}

}  // namespace displays_test
}  // namespace
