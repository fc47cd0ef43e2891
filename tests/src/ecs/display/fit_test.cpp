// Strips fitted to where their displays now are, widths given back, rows of a Space tidied,
// and the queued re-layout commands that run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/ecs/display/display_world.h"

namespace {
namespace fit_test {

using namespace lumvik;
using display_world::DisplayWorld;

// Checks how strips are placed and sized when their display changes. The fixture tests run a
// single fit in an exclusive routine, then read back positions, markers and pending sizes. The row
// tests build several strips of one Space, tidy them once and look at which strips survive and
// under which number. The last tests queue the re-layout commands from a system, with the fake
// window manager telling which windows each Space now shows.
class Fit : public ::testing::Test {
 protected:
  // The exclusive routine applies its queued commands before it returns, so an expectation right
  // after the call sees the finished result. An empty `old` means that no earlier rectangle is
  // known to measure a move from.
  void fit(ecs::Entity strip, std::optional<IRect> old, std::optional<ecs::Entity> focused = std::nullopt) {
    w.exclusive([&](ecs::World& world, ecs::Commands& commands) {
      fit_strip_to_display(world, commands, strip, old, focused);
    });
  }
  DisplayWorld w;
};

TEST_F(Fit, AStripFollowsTheMoveOfItsDisplay) {
  // The display's layout origin was (0, 25) and is now (1440, 25).
  const ecs::Entity display = w.display(1, {{1440, 0}, {3360, 1080}});
  // This is a layout rectangle: its top is already below the 25-point menu bar, while the bounds
  // given to the display start at y 0.
  const IRect old{{0, 25}, {1920, 1080}};
  const ecs::Entity shown = w.add_strip(display, 1, 0, {}, false, {-300, 25});
  w.world().insert(shown, ManualStripOffset{}, RepositionMarker{-200, 25});
  // A parked strip sits 10 points in from the bottom right corner of its display: 1920 - 10 = 1910
  // and 1080 - 10 = 1070.
  const ecs::Entity parked = w.add_strip(display, 1, 1, {}, false, {1910, 1070});
  w.world().insert(parked, PreviousStripPosition{{0, 25}, std::nullopt}, RepositionMarker{1900, 1070});

  fit(shown, old);
  fit(parked, old);
  // The origin moved by (1440, 0), so the scrolled strip keeps its scroll: -300 + 1440 = 1140. The
  // move still under way is shifted by the same amount, from -200 to 1240.
  EXPECT_EQ(w.get<Position>(shown), (Position{1140, 25}));
  EXPECT_EQ(w.get<RepositionMarker>(shown), (RepositionMarker{1240, 25}));
  EXPECT_TRUE(w.world().has<ManualStripOffset>(shown));
  EXPECT_EQ(w.get<Position>(parked), (Position{3350, 1070}));
  // The pending target of a parked strip is not shifted, which would give 1900 + 1440 = 3340. It
  // becomes the new parking corner, 3360 - 10 = 3350.
  EXPECT_EQ(w.get<RepositionMarker>(parked), (RepositionMarker{3350, 1070}));
  // The position to return to moves as well; otherwise the row would come back at the place where
  // the display used to be.
  EXPECT_EQ(w.get<PreviousStripPosition>(parked).origin, (IVec2{1440, 25}));
}

// The layout top goes from 24 to 38, so the strip moves down by 14. The left edge is unchanged and
// the scroll of -40 stays.
TEST_F(Fit, AGrownTopInsetMovesTheStripDown) {
  const ecs::Entity display = w.display(1, {{0, 0}, {1512, 982}}, 38);
  const ecs::Entity strip = w.add_strip(display, 1, 0, {}, false, {-40, 24});
  fit(strip, IRect{{0, 24}, {1512, 982}});
  EXPECT_EQ(w.get<Position>(strip), (Position{-40, 38}));
}

// With no old rectangle there is no distance to shift by, so the scroll of the shown strip is
// given up and it lands on the layout origin (1920, 25).
TEST_F(Fit, WithoutAnOldRectangleAStripStartsAtTheLayoutOrigin) {
  const ecs::Entity display = w.display(1, {{1920, 0}, {3840, 1080}});
  const ecs::Entity shown = w.add_strip(display, 1, 0, {}, false, {-500, 300});
  w.world().insert(shown, ManualStripOffset{});
  const ecs::Entity parked = w.add_strip(display, 1, 1, {}, false, {0, 0});
  w.world().insert(parked, PreviousStripPosition{{-700, 25}, std::nullopt});
  fit(shown, std::nullopt);
  fit(parked, std::nullopt);
  EXPECT_EQ(w.get<Position>(shown), (Position{1920, 25}));
  // The manual offset goes together with the scroll it belonged to, unlike in a fit with a known
  // old rectangle, where both are kept.
  EXPECT_FALSE(w.world().has<ManualStripOffset>(shown));
  // The parked strip goes to the corner of the new display, (3840 - 10, 1080 - 10), and only the
  // position it will return to is reset to the layout origin.
  EXPECT_EQ(w.get<Position>(parked), (Position{3830, 1070}));
  EXPECT_EQ(w.get<PreviousStripPosition>(parked).origin, (IVec2{1920, 25}));
}

TEST_F(Fit, AnOrphanIsLeftAloneWithItsWidths) {
  const ecs::Entity window = w.add_window(1, {960, 800});
  LayoutStrip layout;
  layout.id = 5;
  layout.columns.push_back(Column::single(window));
  // No ChildOf is given here, so the strip has no display to be fitted to. Its remembered ratio
  // has to outlast the call, because there is no width yet to multiply it by.
  const ecs::Entity strip = w.world().spawn(layout, Position{-300, 25}, OrphanedWindowWidths{{{window, 0.5}}});
  fit(strip, std::nullopt);
  EXPECT_EQ(w.get<Position>(strip), (Position{-300, 25}));
  EXPECT_TRUE(w.world().has<OrphanedWindowWidths>(strip));
  EXPECT_FALSE(w.world().has<ResizeMarker>(window));
}

// A width is the ratio times the display's width, rounded: 1001 * 0.5 = 500.5 gives 501, and 1000
// * 0.25 gives 250.
TEST_F(Fit, RememberedRatiosBecomeWidthsOfTheNewDisplayKeepingHeights) {
  struct Case {
    std::int32_t usable_width;
    double ratio;
    std::int32_t width;
  };
  for (const Case c : {Case{1001, 0.5, 501}, Case{1000, 0.25, 250}}) {
    SCOPED_TRACE(c.usable_width);
    // Each case needs a world of its own, since the fit leaves resize markers behind. The
    // fixture's helper works on `w`, so the routine is spelled out for `v` below.
    DisplayWorld v;
    const ecs::Entity display = v.display(1, {{0, 0}, {c.usable_width, 1080}});
    const ecs::Entity a = v.add_window(1, {400, 700});
    const ecs::Entity b = v.add_window(2, {400, 700});
    // A resize already pending counts as the window's height: 650 is expected for this window, not
    // the 700 it was created with.
    v.world().insert(b, ResizeMarker{300, 650});
    const ecs::Entity strip = v.add_strip(display, 1, 0, DisplayWorld::singles({a, b}), true);
    v.world().insert(strip, OrphanedWindowWidths{{{a, c.ratio}, {b, c.ratio}}});
    v.exclusive([&](ecs::World& world, ecs::Commands& commands) {
      fit_strip_to_display(world, commands, strip, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(v.get<ResizeMarker>(a), (ResizeMarker{c.width, 700}));
    EXPECT_EQ(v.get<ResizeMarker>(b), (ResizeMarker{c.width, 650}));
    // The ratios are used up by the fit, so a later one cannot undo a width chosen since.
    EXPECT_FALSE(v.world().has<OrphanedWindowWidths>(strip));
  }
}

TEST_F(Fit, OnlyTheFocusedWindowOfTheFittedStripIsScrolledTo) {
  const ecs::Entity display = w.display(1, {{0, 0}, {1920, 1080}});
  const ecs::Entity a = w.add_window(1);
  const ecs::Entity b = w.add_window(2);
  const ecs::Entity strip = w.add_strip(display, 1, 0, DisplayWorld::singles({a}), true);
  // The first call names a window of the strip, the second a window that is in no strip. Only the
  // former may get the marker.
  fit(strip, std::nullopt, a);
  fit(strip, std::nullopt, b);
  EXPECT_EQ(w.get<EnsureVisibleMarker>(a), (EnsureVisibleMarker{true}));
  EXPECT_FALSE(w.world().has<EnsureVisibleMarker>(b));
}

// ---- the rows of a Space --------------------------------------------------------------

struct RowSpec {
  // Whether the row holds one window or none; this decides if tidying may remove it.
  bool windows;
  bool selected;
  bool active;
  // A parked row carries a PreviousStripPosition with the origin (0, 25), the place where it is to
  // be shown again.
  bool parked;
};

// The rows of Space 4, built from specs in the given order with the given row numbers, then
// tidied.
struct RowWorld {
  DisplayWorld w;
  ecs::Entity display;
  std::vector<ecs::Entity> strips;

  // The two lists run in parallel, so `indexes` needs an entry for each row. With `attached` false
  // the strips get no ChildOf and count as orphans.
  RowWorld(std::vector<RowSpec> rows, std::vector<std::uint32_t> indexes, bool attached = true) {
    display = w.display(1, {{0, 0}, {1920, 1080}});
    for (std::size_t i = 0; i < rows.size(); ++i) {
      LayoutStrip layout;
      layout.id = 4;
      layout.virtual_index = indexes[i];
      if (rows[i].windows) layout.columns.push_back(Column::single(w.add_window(static_cast<WindowId>(i + 1))));
      // Each row starts in the parking corner, whether or not it is marked as parked, so a later
      // position of (0, 25) can only come from the tidying.
      const ecs::Entity strip = w.world().spawn(std::move(layout), Position{1910, 1070});
      if (attached) w.world().insert(strip, ecs::ChildOf{display});
      if (rows[i].selected) w.world().insert(strip, SelectedVirtualMarker{});
      if (rows[i].active) w.world().insert(strip, ActiveWorkspaceMarker{});
      if (rows[i].parked) w.world().insert(strip, PreviousStripPosition{{0, 25}, std::nullopt});
      strips.push_back(strip);
    }
    // Tidying happens within the constructor, so a test sees just the outcome, and `strips` may
    // then name entities that no longer exist.
    w.exclusive([](ecs::World& world, ecs::Commands&) { reposition_on_display(world, 4); });
  }
  bool alive(std::size_t i) { return w.world().contains(strips[i]); }
  // The component pointer is followed unchecked, so ask only for a row that is still alive.
  std::uint32_t row(std::size_t i) { return w.world().get<LayoutStrip>(strips[i])->virtual_index; }
  template <class T>
  bool has(std::size_t i) {
    return w.world().has<T>(strips[i]);
  }
  Position position(std::size_t i) { return w.get<Position>(strips[i]); }
};

// Row 0 is empty and goes although it is selected and active. Row 2 has a window, so it becomes
// row 0, is brought out of the corner and takes over both markers.
TEST(Rows, AnEmptyShownRowGivesWayToTheNextRowWithWindows) {
  RowWorld r({{false, true, true, false}, {true, false, false, true}}, {0, 2});
  EXPECT_FALSE(r.alive(0));
  EXPECT_EQ(r.row(1), 0u);
  EXPECT_FALSE(r.has<PreviousStripPosition>(1));
  EXPECT_EQ(r.position(1), (Position{0, 25}));
  EXPECT_TRUE(r.has<SelectedVirtualMarker>(1));
  EXPECT_TRUE(r.has<ActiveWorkspaceMarker>(1));
}

TEST(Rows, RowsWithWindowsAreOnlyRenumbered) {
  RowWorld r({{true, true, false, false}, {true, false, false, true}}, {0, 1});
  EXPECT_EQ(r.row(0), 0u);
  EXPECT_EQ(r.row(1), 1u);
  EXPECT_TRUE(r.has<PreviousStripPosition>(1));
  // Still in the corner: with no row removed, no strip is repositioned, not even the selected one.
  EXPECT_EQ(r.position(0), (Position{1910, 1070}));
}

// The numbers are 1, 3 and 2, so the first strip is the lowest and is renumbered from 1 to 0. The
// third is the one that may carry the selection.
TEST(Rows, OfEmptyRowsTheLowestStaysAndIsShownOnlyWhenAGoneRowWas) {
  for (const bool selected_goes : {false, true}) {
    SCOPED_TRACE(selected_goes);
    RowWorld r({{false, false, false, true}, {false, false, false, true}, {false, selected_goes, false, true}},
               {1, 3, 2});
    EXPECT_TRUE(r.alive(0));
    EXPECT_FALSE(r.alive(1));
    EXPECT_FALSE(r.alive(2));
    EXPECT_EQ(r.row(0), 0u);
    EXPECT_FALSE(r.has<PreviousStripPosition>(0));
    EXPECT_EQ(r.position(0), (Position{0, 25}));
    // The survivor inherits the selection only if a removed row had it. No row was active, so none
    // is made active.
    EXPECT_EQ(r.has<SelectedVirtualMarker>(0), selected_goes);
    EXPECT_FALSE(r.has<ActiveWorkspaceMarker>(0));
  }
}

// Without a display no empty row has to remain as a place for new windows, so even the selected
// one is despawned.
TEST(Rows, EmptyOrphanedRowsAllGo) {
  RowWorld r({{false, true, false, false}, {false, false, false, true}}, {0, 1}, false);
  EXPECT_FALSE(r.alive(0));
  EXPECT_FALSE(r.alive(1));
}

// ---- the queued commands --------------------------------------------------------------

TEST(RelayoutCommands, AfterAdoptionEveryStripFollowsItsDisplayOnce) {
  DisplayWorld w;
  // The display moved from x 0 to x 1920.
  const ecs::Entity display = w.display(1, {{1920, 0}, {3840, 1080}});
  const ecs::Entity x = w.add_window(11, {960, 1000});
  const ecs::Entity y = w.add_window(12, {960, 1000});
  const ecs::Entity z = w.add_window(13, {960, 1000});
  // X, Y and Z sit in the row of Space 2; the system now shows X and Y on Space 3, whose only
  // row is empty.
  const ecs::Entity source = w.add_strip(display, 2, 0, DisplayWorld::singles({x, y, z}), true, {-100, 25});
  w.world().insert(source, SelectedVirtualMarker{});
  const ecs::Entity target = w.add_strip(display, 3, 0, {}, false, {0, 25});
  w.world().insert(target, SelectedVirtualMarker{});
  w.wm->space_windows[2] = {13};
  w.wm->space_windows[3] = {11, 12};
  const IRect before{{0, 25}, {1920, 1080}};
  // Both strips are listed with an old rectangle, so both are candidates for the shift of 1920.
  // This is what could move the target twice.
  OldStripRects old{{source, before}, {target, before}};
  // The command has been applied by the time this call returns, so the expectations can follow
  // directly.
  w.world().run_system_once([&](ecs::Commands commands) { display_relayout_command(commands, old); });

  EXPECT_EQ(w.strip(target).all_windows(), (std::vector<ecs::Entity>{x, y}));
  EXPECT_EQ(w.strip(source).all_windows(), (std::vector<ecs::Entity>{z}));
  // The target row was shown anew at the display's origin while adopting: it is not moved
  // by the display's move a second time.
  EXPECT_EQ(w.get<Position>(target), (Position{1920, 25}));
  // The source keeps its window Z and its scroll, and follows the display once: -100 + 1920 =
  // 1820.
  EXPECT_EQ(w.get<Position>(source), (Position{1820, 25}));
  EXPECT_FALSE(w.world().has<ResizeMarker>(x)) << "moved within its display";
}

TEST(RelayoutCommands, AdoptingWindowsNeverMovesAStripToItsDisplay) {
  DisplayWorld w;
  const ecs::Entity display = w.display(1, {{1920, 0}, {3840, 1080}});
  const ecs::Entity x = w.add_window(11, {960, 1000});
  const ecs::Entity held = w.add_window(12, {960, 1000});
  const ecs::Entity source = w.add_strip(display, 2, 0, DisplayWorld::singles({x}), false, {0, 25});
  // The target still has the position of a display at x 0, far from the present layout origin
  // (1920, 25), so any fit would be visible in the result.
  const ecs::Entity target = w.add_strip(display, 3, 0, DisplayWorld::singles({held}), true, {-400, 25});
  w.world().insert(target, SelectedVirtualMarker{});
  w.wm->space_windows[3] = {11};
  w.world().run_system_once([&](ecs::Commands commands) { relayout_displays_command(commands, display, 3); });
  // The adopted window is appended behind the one already there, which stays although the fake
  // does not list it for Space 3.
  EXPECT_EQ(w.strip(target).all_windows(), (std::vector<ecs::Entity>{held, x}));
  EXPECT_EQ(w.get<Position>(target), (Position{-400, 25}));
  // The source has lost its only window, yet its row is not removed by the adoption.
  EXPECT_TRUE(w.world().contains(source));
}

}  // namespace fit_test
}  // namespace
