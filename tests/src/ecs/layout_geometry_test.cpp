// Geometry of strips: row fit, window rectangles, column widths, shifting windows with
// their strip and the display of a frame.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "src/ecs/layout_geometry.h"
#include "tests/src/ecs/layout_test_support.h"

namespace {
namespace layout_geometry_test {

using namespace layout_test;
using lumvik::Bounds;
using lumvik::ColumnWidth;
using lumvik::IRect;
using lumvik::LayoutPosition;
using lumvik::Position;
using lumvik::RepositionMarker;
using lumvik::ResizeMarker;
using lumvik::WindowGeometry;
using lumvik::WindowRect;

// Used to push sums and sizes to the edge of the 32-bit range, where plain addition would
// overflow.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Window components by entity, handed to the layout as its geometry lookup.
struct Windows {
  // Left open to the tests, which set resize and reposition markers on an entry directly.
  std::map<Entity, WindowGeometry> geometry;

  // An existing entry is replaced as a whole, which also clears its markers, so a marker has to be
  // set after the last add for that window. Returning the object allows chained calls.
  Windows& add(Entity e, std::int32_t width, std::int32_t height, Position position = {}) {
    geometry[e] = WindowGeometry{position, Bounds{width, height}, std::nullopt, std::nullopt};
    return *this;
  }
  // An empty result is how the layout learns that a window is absent; several tests rely on
  // entities that were never added.
  std::optional<WindowGeometry> operator()(Entity e) const {
    auto it = geometry.find(e);
    if (it == geometry.end()) return std::nullopt;
    return it->second;
  }
};

// Keeps the order of the rectangles, so comparing the text also checks the order in which they are
// emitted.
std::string show_rects(const std::vector<WindowRect>& rects) {
  std::string out;
  for (const WindowRect& r : rects) {
    out += fmt::format("{}{}:({},{})-({},{})", out.empty() ? "" : " ", name(r.window), r.rect.min.x, r.rect.min.y,
                       r.rect.max.x, r.rect.max.y);
  }
  return out;
}

// Rows get their preferred height from the top and the last takes what is left: 300, 300, 300 in
// 1000 gives 300, 300, 400. When a preferred height would leave too little below, the remaining
// rows share evenly from there on: 500, 900, 100 gives 500, then 250 twice. A lone row takes the
// full height, whatever it prefers. Three rows preferring kMax would overflow a 32-bit sum, yet
// each gets a third.
TEST(LayoutGeometry, FitRowHeights) {
  struct Case {
    std::vector<std::int32_t> preferred;
    std::int32_t height;
    std::vector<std::int32_t> fitted;
  };
  const Case cases[] = {
      {{300, 300, 300}, 1000, {300, 300, 400}},
      {{600, 600}, 1000, {600, 400}},
      {{900, 600}, 1000, {500, 500}},
      {{500, 900, 100}, 1000, {500, 250, 250}},
      {{900, 50, 50}, 1000, {333, 333, 334}},
      {{250, 250, 250, 250, 250}, 1000, {200, 200, 200, 200, 200}},
      {{100, 100}, 1000, {100, 900}},
      {{1000}, 1000, {1000}},
      {{5000}, 1000, {1000}},
      {{300}, 150, {150}},
      {{300, 300}, 150, {75, 75}},
      {{}, 1000, {}},
      {{kMax, kMax, kMax}, kMax, {715827882, 715827882, 715827882}},
      {{0, 0}, kMax, {0, kMax}},
  };
  for (const Case& c : cases) {
    const auto fitted = lumvik::fit_row_heights(c.preferred, c.height);
    EXPECT_EQ(fitted, c.fitted) << testing::PrintToString(c.preferred) << " in " << c.height;
  }
}

TEST(LayoutGeometry, ColumnsSitSideBySideAndRowsShareTheHeight) {
  Windows windows;
  // D prefers 900 but stands last in its stack, so it gets the 400 that B and C leave of 1000. X
  // and Y are not added and count as absent.
  windows.add(A, 400, 300).add(B, 600, 300).add(C, 500, 300).add(D, 300, 900).add(E, 200, 100);
  // A | Stack(B, C, D) with an absent window between them | E.
  const LayoutStrip strip =
      strip_of({single(A), single(X), stacked({cell(B), cell(C), cell(D)}), stacked({cell(E), cell(Y)})});

  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 1000, windows)),
            "A:(0,0)-(400,1000) "
            "B:(400,0)-(1000,300) C:(400,300)-(1000,600) D:(400,600)-(1000,1000) "
            "E:(1000,0)-(1200,1000)");
  // Each span is a start and a width. The absent X yields no span and takes no room, so the stack
  // follows A directly at 400.
  EXPECT_EQ(lumvik::column_positions(strip, windows),
            (std::vector<lumvik::ColumnSpan>{{0, 400}, {400, 600}, {1000, 200}}));

  // The stack is as wide as its widest row, but its rectangles take the top row's width.
  windows.add(C, 800, 300);
  // E now starts at 400 + 800 = 1200, while the stack's rectangles still end at 1000 because B is
  // 600 wide.
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 1000, windows)),
            "A:(0,0)-(400,1000) "
            "B:(400,0)-(1000,300) C:(400,300)-(1000,600) D:(400,600)-(1000,1000) "
            "E:(1200,0)-(1400,1000)");

  EXPECT_EQ(show_rects(lumvik::relative_positions(LayoutStrip{}, 1000, windows)), "");
  // Neither column has a window with geometry, so the result is empty just as for a strip without
  // columns.
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip_of({single(X), stacked({cell(Y)})}), 1000, windows)), "");
}

TEST(LayoutGeometry, PendingSizesAndNegativeSizes) {
  Windows windows;
  windows.add(A, 400, 300).add(B, -500, -200, Position{900, 900});
  // The pending width of 700 counts instead of the current 400, so the next column already starts
  // where A will end.
  windows.geometry[A].resize = ResizeMarker{700, 100};
  const LayoutStrip strip = strip_of({single(A), single(B)});
  // B has a width of -500, which counts as 500 and ends its column at 700 + 500 = 1200.
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 800, windows)), "A:(0,0)-(700,800) B:(700,0)-(1200,800)");

  EXPECT_EQ(lumvik::entity_rect(A, windows), (IRect{{0, 0}, {700, 100}}));
  // With negative sizes the position is the far corner: 900 - 500 = 400 and 900 - 200 = 700 become
  // the minimum, and the corners come out in order.
  EXPECT_EQ(lumvik::entity_rect(B, windows), (IRect{{400, 700}, {900, 900}}));
  EXPECT_EQ(lumvik::entity_rect(X, windows), std::nullopt);

  // Extreme sizes saturate instead of overflowing, and a column past the coordinate range
  // keeps its width (it moves left instead of being squeezed to nothing).
  windows.add(C, std::numeric_limits<std::int32_t>::min(), kMax, Position{kMax, kMax});
  // Adding the smallest 32-bit width to kMax gives exactly -1, the left edge. Downwards, kMax +
  // kMax is held at kMax, so top and bottom coincide.
  EXPECT_EQ(lumvik::entity_rect(C, windows), (IRect{{-1, kMax}, {kMax, kMax}}));
  // C has no positive counterpart for its width, which saturates to kMax. The second C would start
  // at kMax and is moved back to 0; A, 700 wide, is moved back to kMax - 700.
  const LayoutStrip wide = strip_of({single(C), single(C), single(A)});
  EXPECT_EQ(show_rects(lumvik::relative_positions(wide, kMax, windows)),
            fmt::format("C:(0,0)-({0},{0}) C:(0,0)-({0},{0}) A:({1},0)-({0},{0})", kMax, kMax - 700));
}

// Every member of a tab group whose first window is present gets the group's rectangle, also
// a member without a position or size yet (X, Y).
TEST(LayoutGeometry, TabbedStacksAndTabGroupsShareOneRectangle) {
  Windows windows;
  windows.add(A, 400, 300).add(B, 600, 200).add(C, 500, 500).add(T, 300, 100).add(U, 900, 100);
  LayoutStrip strip = strip_of({stacked({cell(A), group({B, X, C})}), tabs({T, Y, U})});
  // The stack is 600 wide because of B, so T starts at 600, but its rectangles take the 400 of A.
  // The group row gets the 700 left under A. T leads its tabs and sets their width of 300; the 900
  // of U does not count.
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 1000, windows)),
            "A:(0,0)-(400,300) B:(0,300)-(400,1000) X:(0,300)-(400,1000) C:(0,300)-(400,1000) "
            "T:(600,0)-(900,1000) Y:(600,0)-(900,1000) U:(600,0)-(900,1000)");

  // Tabbed display gives all rows one rectangle of full height. It is 600 wide, the widest row,
  // although the shown window C is only 500 wide.
  show_tabbed(strip, 0, C);
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 1000, windows)),
            "A:(0,0)-(600,1000) B:(0,0)-(600,1000) X:(0,0)-(600,1000) C:(0,0)-(600,1000) "
            "T:(600,0)-(900,1000) Y:(600,0)-(900,1000) U:(600,0)-(900,1000)");
}

// Rows whose first window is absent get no rectangle; the fitted heights go to the present
// rows in order.
TEST(LayoutGeometry, RowsWithAnAbsentFirstWindow) {
  Windows windows;
  windows.add(A, 400, 300).add(B, 400, 300).add(C, 400, 300).add(D, 400, 300);
  // B is present, but its group is led by the absent X, so it gets nothing. Three rows remain, A,
  // C and D, and their heights of 300 are fitted to 300, 300 and 400.
  const LayoutStrip strip = strip_of({stacked({cell(A), group({X, B}), cell(C), group({}), cell(D)})});
  EXPECT_EQ(show_rects(lumvik::relative_positions(strip, 1000, windows)),
            "A:(0,0)-(400,300) C:(0,300)-(400,600) D:(0,600)-(400,1000)");

  // A column whose top row is absent takes its room but emits nothing.
  const LayoutStrip headless = strip_of({stacked({cell(X), cell(A)}), single(B)});
  EXPECT_EQ(show_rects(lumvik::relative_positions(headless, 1000, windows)), "B:(400,0)-(800,1000)");
}

TEST(LayoutGeometry, ColumnWidthsMeasureTheShownWindowWhereItIsGoing) {
  Windows windows;
  windows.add(A, 400, 300).add(S, 700, 300).add(B, -300, 100, Position{1000, 0}).add(C, 500, 100).add(D, 200, 100);
  // A pending move changes where the frame span of C lies, 2000 to 2500, but not its width.
  windows.geometry[C].reposition = RepositionMarker{2000, 0};
  windows.geometry[D].resize = ResizeMarker{450, 100};
  LayoutStrip strip =
      strip_of({stacked({cell(A), cell(S)}), single(B), single(C), single(D), single(X), stacked({cell(E), cell(Q)})});
  show_tabbed(strip, 0, S);
  show_tabbed(strip, 5, Q);
  windows.add(E, 250, 100);  // Q, shown, has no geometry: the head is measured.

  // An entry is named after the column's first window even when another one is measured: A carries
  // the 700 of S. The absent X has no entry.
  EXPECT_EQ(strip.column_widths(windows), (std::vector<ColumnWidth>{{A, 700}, {B, 300}, {C, 500}, {D, 450}, {E, 250}}));
  EXPECT_EQ(lumvik::frame_span(windows.geometry[C]), (lumvik::FrameSpan{2000, 2500}));
  EXPECT_EQ(lumvik::frame_span(windows.geometry[B]), (lumvik::FrameSpan{700, 1000}));
}

// Access to the windows of a strip for shifting: records what was written.
struct ShiftWindows {
  std::map<Entity, lumvik::ShiftableWindow> windows;
  // Writes are logged in call order, so a test can compare the full list and notice one that
  // should not have happened.
  std::vector<std::string> writes;

  std::optional<lumvik::ShiftableWindow> get(Entity e) const {
    auto it = windows.find(e);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  void set_position(Entity e, Position p) {
    // Access through at throws for an unknown window, so a write to one fails the test instead of
    // adding an entry.
    windows.at(e).position = p;
    writes.push_back(fmt::format("{} position {}", name(e), p.x));
  }
  void set_reposition(Entity e, RepositionMarker r) {
    windows.at(e).reposition = r;
    writes.push_back(fmt::format("{} target {}", name(e), r.x));
  }
};

// A window is in place when its x equals the strip's x plus its layout x; for F that is -100 +
// 2000 = 1900. A pending target is judged instead of the position: S moves because its target 1100
// fits, although its position 50 does not, and E stays because its target 1400 misses 1500.
TEST(LayoutGeometry, ShiftStripWindowsMovesOnlyWindowsInTheirLayoutPlace) {
  // The strip was at x = -100 and moves by 30.
  LayoutStrip strip =
      strip_of({single(A), single(B), single(C), stacked({cell(S), cell(H)}), single(E), single(F), single(X)});
  show_tabbed(strip, 3, S);
  ShiftWindows access;
  access.windows[A] = {LayoutPosition{0, 0}, Position{-100, 5}, std::nullopt};
  access.windows[B] = {LayoutPosition{400, 0}, Position{301, 5}, std::nullopt};  // one point off
  access.windows[C] = {LayoutPosition{800, 0}, Position{700, 5}, std::nullopt};  // excluded
  access.windows[S] = {LayoutPosition{1200, 0}, Position{50, 0}, RepositionMarker{1100, 0}};
  // The position fits, 1200 - 100 = 1100, so being hidden behind S is what keeps this window from
  // being shifted.
  access.windows[H] = {LayoutPosition{1200, 0}, Position{1100, 0}, std::nullopt};  // hidden tab
  access.windows[E] = {LayoutPosition{1600, 0}, Position{1500, 0}, RepositionMarker{1400, 0}};
  access.windows[F] = {LayoutPosition{2000, 0}, Position{1900, 0}, std::nullopt};

  const Entity excluded[] = {C};
  lumvik::shift_strip_windows(strip, excluded, -100, 30, access);
  // For S both values move by the same 30, target first, so the distance still to travel is
  // unchanged.
  EXPECT_EQ(access.writes,
            (std::vector<std::string>{"A position -70", "S target 1130", "S position 80", "F position 1930"}));
  EXPECT_EQ(access.windows[A].position, (Position{-70, 5}));
  EXPECT_EQ(access.windows[S].reposition, (RepositionMarker{1130, 0}));
}

// The configured menu-bar height is not set here, so the measured one applies until a test
// overrides it.
lumvik::manager::Display display(std::uint32_t id, IRect bounds, std::int32_t menubar, std::int32_t notch = 0) {
  lumvik::manager::Display d;
  d.id = id;
  d.bounds = bounds;
  d.menubar_height = menubar;
  d.notch_height = notch;
  return d;
}

TEST(LayoutGeometry, DisplayForFrame) {
  std::vector<lumvik::manager::Display> displays = {display(1, {{0, 0}, {1000, 800}}, 25),
                                                    display(2, {{1000, 0}, {2000, 800}}, 25, 40)};
  // The flag in the match says whether the overlap is wider than min_width; an overlap of exactly
  // 50 against a minimum of 50 gives false, yet the display is still reported.
  struct Case {
    const char* what;
    IRect frame;
    std::int32_t min_width;
    std::optional<lumvik::DisplayMatch> expected;
  };
  // Overlap is measured below the top band, which is 25 high on the first display and 40 on the
  // second, where the notch is taller than the menu bar. The huge frame therefore covers 1000 x
  // 775 on the first and 1000 x 760 on the second.
  const Case cases[] = {
      {"mostly on the second display", {{900, 100}, {1500, 400}}, 50, lumvik::DisplayMatch{2, true}},
      {"mostly on the first display", {{400, 100}, {1100, 400}}, 50, lumvik::DisplayMatch{1, true}},
      {"equal areas: the later display", {{900, 100}, {1100, 400}}, 50, lumvik::DisplayMatch{2, true}},
      {"overlap width equal to the minimum", {{950, 100}, {1000, 400}}, 50, lumvik::DisplayMatch{1, false}},
      {"only in the menu-bar band", {{100, 0}, {500, 25}}, 0, std::nullopt},
      {"in the notch band of the second display", {{1100, 0}, {1500, 40}}, 0, std::nullopt},
      {"beside every display", {{2100, 0}, {2500, 400}}, 0, std::nullopt},
      {"huge frame: the notch leaves the second display less",
       {{std::numeric_limits<std::int32_t>::min(), -kMax}, {kMax, kMax}},
       999,
       lumvik::DisplayMatch{1, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumvik::display_for_frame(c.frame, displays, c.min_width), c.expected) << c.what;
  }

  // A configured menu-bar height replaces the measured one.
  displays[0].configured_menubar_height = 0;
  // This frame matched nothing above because it lay wholly in the band of 25; with a height of 0
  // the same area counts.
  EXPECT_EQ(lumvik::display_for_frame(IRect{{100, 0}, {500, 25}}, displays, 0), (lumvik::DisplayMatch{1, true}));
}

}  // namespace layout_geometry_test
}  // namespace
