// The layout chain in a small world: recomputing changed strips, the reshuffle and keep-visible
// moves of a strip, a window leaving its strip, and placing windows on screen.
#include <gtest/gtest.h>

#include "tests/src/ecs/layout_world.h"

namespace {
namespace layout_systems_test {

using namespace layout_world;

// Counts, per frame, the windows whose LayoutPosition was marked changed.
struct LayoutMarks {
  std::vector<int> per_frame;
};
// Each run adds one entry, 0 included, so after a clear the vector lines up with the frames that
// followed. A write counts even when the value stays the same: a window laid out again at its old
// place is marked too.
void count_layout_marks(ecs::Query<ecs::Entity, ecs::Changed<LayoutPosition>, ecs::With<Window>> marked,
                        ecs::ResMut<LayoutMarks> marks) {
  int n = 0;
  for ([[maybe_unused]] auto e : marked) ++n;
  marks->per_frame.push_back(n);
}

// Where a window or strip is going: its pending move, else its Position.
IVec2 target_of(LayoutWorld& t, ecs::Entity e) {
  // The pending move is asked first because Position lags behind while a move is animated. Tests
  // can so compare the destination in both modes. Without a marker the entity must have a
  // Position.
  if (const auto* pending = t.world().get<RepositionMarker>(e)) return {pending->x, pending->y};
  const Position p = t.get<Position>(e);
  return {p.x, p.y};
}

TEST(LayoutChange, RecomputesOnlyChangedStripsAndSettlesOneFrameLater) {
  LayoutWorld t;
  t.app.init_resource<LayoutMarks>();
  t.app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<count_layout_marks>));
  const ecs::Entity display = t.exact_display(1, 0, 2000, 1000, 10);
  const ecs::Entity a = t.add_window(1, {400, 300});
  const ecs::Entity b = t.add_window(2, {300, 300});
  const ecs::Entity c = t.add_window(3, {500, 300});
  const ecs::Entity strip = t.add_strip(display, 10, 0, LayoutWorld::singles({a, b, c}), true);
  // A strip under an entity that is no display is never laid out.
  const ecs::Entity lost = t.add_window(4, {100, 100});
  // The layout would not give {7, 7} to the first window of a strip, which starts at 0. Finding it
  // unchanged after settling shows that this strip was passed over.
  t.world().insert(lost, LayoutPosition{7, 7});
  const ecs::Entity not_a_display = t.world().spawn(Position{});
  t.add_strip(not_a_display, 10, 1, LayoutWorld::singles({lost}), false);
  t.settle();
  // A column starts where the one before it ends: b at 400, after a, and c at 400 + 300 = 700.
  // Heights are not kept: a was added 300 high and is stretched to the 1000 of the usable area.
  EXPECT_EQ(t.get<LayoutPosition>(b).x, 400);
  EXPECT_EQ(t.get<LayoutPosition>(c).x, 700);
  EXPECT_EQ(t.get<Bounds>(a).height, 1000);
  EXPECT_EQ(t.get<LayoutPosition>(lost), (LayoutPosition{7, 7}));
  (void)strip;

  // Quiet: a LayoutPosition written behind the layout's back stays, so nothing recomputed.
  auto& marks = t.world().resource_mut<LayoutMarks>().per_frame;
  // The 5 is a probe: a new layout of the strip would put y back to 0, as it does further down
  // once a size changes.
  t.world().get_mut<LayoutPosition>(a)->y = 5;
  marks.clear();
  t.frame();
  t.frame();
  EXPECT_EQ(t.get<LayoutPosition>(a).y, 5);

  // One window's size is committed: its whole strip is laid out again and every window
  // marked; the height the layout writes back is a change too, so once more; then quiet.
  *t.world().get_mut<Bounds>(a) = Bounds{450, 300};
  marks.clear();
  t.frame();
  t.frame();
  t.frame();
  EXPECT_EQ(marks, (std::vector<int>{3, 3, 0}));
  EXPECT_EQ(t.get<LayoutPosition>(a), (LayoutPosition{0, 0}));
  EXPECT_EQ(t.get<LayoutPosition>(b).x, 450);
  EXPECT_EQ(t.get<LayoutPosition>(c).x, 750);

  // A pending resize takes the layout size; Bounds stays.
  t.world().insert(b, ResizeMarker{350, 200});
  t.frame();
  // The layout corrects the height in the marker from 200 to 1000 and uses the marker's width for
  // the columns to the right, so c moves to 450 + 350 = 800 although the Bounds of b still say
  // 300.
  EXPECT_EQ(t.get<ResizeMarker>(b), (ResizeMarker{350, 1000}));
  EXPECT_EQ(t.get<Bounds>(b), (Bounds{300, 1000}));
  EXPECT_EQ(t.get<LayoutPosition>(c).x, 800);
}

// ---- reshuffle and keep visible ---------------------------------------------------------

struct ReshuffleCase {
  const char* what;
  const char* config;
  std::vector<std::int32_t> widths;  // the columns, on a 2000 × 1000 usable area at x 0
  std::int32_t strip_x;
  std::size_t window;  // the reshuffled column
  // The x on which the resized window's centre is to stay. With 900, a width of 400 and one column
  // of 400 before it, the strip goes to 900 - 200 - 400 = 300.
  std::optional<std::int32_t> anchor;
  // How the recorded column widths differ from the strip's: Same copies them, Off2 and Off3 add 2
  // or 3 to the first one, and Extra records one column fewer, so that the strip has one more than
  // the record.
  enum class Manual : std::uint8_t { None, Same, Off2, Off3, Extra } manual = Manual::None;
  std::optional<std::int32_t> moved_to;  // the strip's new target x, none: not moved
};

TEST(Reshuffle, MovesTheStripWhereTheWindowIsExpected) {
  using M = ReshuffleCase::Manual;
  // A moved_to equal to strip_x still demands a move marker, as for the window in view at -100; an
  // empty one demands that there is none. Hidden ratio: with the strip at -1300 the second window
  // starts at -300, so 300 of its 1000 are hidden, which is 0.3 and within 0.5; at -1600 it is 0.6
  // and the strip goes to -1000. No scrolling past the end: three columns of 1000 on 2000 allow no
  // less than 2000 - 3000 = -1000.
  const ReshuffleCase cases[] = {
      {"auto_center centres on the display", "[options]\nauto_center = true\n", {400, 400, 400}, 0, 2, {}, M::None,
       1000 - 200 - 800},
      {"a window in view stays", "", {400, 400, 400}, -100, 1, {}, M::None, -100},
      {"a resize stays centred on its anchor", "", {400, 400, 400}, 0, 1, 900, M::None, 900 - 200 - 400},
      {"continuous swipe off: a narrow strip starts at the left edge", "[options]\ncontinuous_swipe = false\n",
       {300, 300}, -200, 1, {}, M::None, 0},
      {"continuous swipe off: no scrolling past the end", "[options]\ncontinuous_swipe = false\n",
       {1000, 1000, 1000}, -1500, 2, {}, M::None, -1000},
      {"hidden ratio 0.5: 300 of 1000 hidden stays", "[options]\nwindow_hidden_ratio = 0.5\n", {1000, 1000}, -1300,
       1, {}, M::None, std::nullopt},
      {"hidden ratio 0.5: 600 of 1000 hidden moves", "[options]\nwindow_hidden_ratio = 0.5\n", {1000, 1000}, -1600,
       1, {}, M::None, -1000},
      {"without a hidden ratio the partly hidden window moves", "", {1000, 1000}, -1300, 1, {}, M::None, -1000},
      {"a manual offset with the same widths stays", "", {400, 400, 400}, -100, 1, {}, M::Same, std::nullopt},
      {"a manual offset within 2 points stays", "", {400, 400, 400}, -100, 1, {}, M::Off2, std::nullopt},
      {"a manual offset 3 points off goes", "", {400, 400, 400}, -100, 1, {}, M::Off3, -100},
      {"a manual offset with another column count goes", "", {400, 400, 400}, -100, 1, {}, M::Extra, -100},
      {"a manual offset with the window partly outside goes", "", {400, 400, 400}, 1000, 2, {}, M::Same, 2000 - 400 - 800},
  };
  for (const ReshuffleCase& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutWorld t(c.config);
    const ecs::Entity display = t.exact_display(1, 0, 2000, 1000, 10);
    std::vector<Column> columns;
    std::vector<ecs::Entity> windows;
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
      windows.push_back(t.add_window(static_cast<WindowId>(i + 1), {c.widths[i], 1000}));
      columns.push_back(Column::single(windows.back()));
    }
    const ecs::Entity strip = t.add_strip(display, 10, 0, columns, true, {c.strip_x, 0});
    t.settle();
    // Settling may leave a move marker on the strip. It is taken off so that a marker found after
    // the frame below can come from the reshuffle alone.
    t.world().remove<RepositionMarker>(strip);
    // Puts the windows where the strip would have them. In the last case the third window lands at
    // 1000 + 800 = 1800 and reaches to 2200, 200 past the usable edge, so its manual offset has to
    // go.
    for (ecs::Entity w : windows) t.world().get_mut<Position>(w)->x = c.strip_x + t.get<LayoutPosition>(w).x;
    if (c.manual != M::None) {
      ManualStripOffset offset;
      for (std::size_t i = 0; i < c.widths.size(); ++i) {
        const std::int32_t off = c.manual == M::Off2 ? 2 : c.manual == M::Off3 ? 3 : 0;
        offset.columns.push_back({windows[i], c.widths[i] + (i == 0 ? off : 0)});
      }
      if (c.manual == M::Extra) offset.columns.pop_back();
      t.world().insert(strip, offset);
    }
    const ecs::Entity w = windows[c.window];
    t.world().insert(w, ReshuffleAroundMarker{});
    if (c.anchor) t.world().insert(w, ResizeAnchor{*c.anchor});
    t.frame();
    const RepositionMarker* moved = t.world().get<RepositionMarker>(strip);
    if (c.moved_to) {
      ASSERT_NE(moved, nullptr);
      EXPECT_EQ(moved->x, *c.moved_to);
      EXPECT_EQ(moved->y, 0);
    } else {
      EXPECT_EQ(moved, nullptr);
    }
    EXPECT_FALSE(t.world().has<ReshuffleAroundMarker>(w));
    EXPECT_FALSE(t.world().has<ResizeAnchor>(w)) << "no resize is under way";
    // The manual offset lives exactly as long as the strip is left alone: a move by the reshuffle
    // drops it, and a strip without a new target keeps it.
    const bool kept = !c.moved_to.has_value();
    if (c.manual != M::None) {
      EXPECT_EQ(t.world().has<ManualStripOffset>(strip), kept);
    }
  }
}

TEST(Reshuffle, KeepsTheAnchorWhileTheResizeIsPendingAndLeavesReturningStrips) {
  LayoutWorld t;
  const ecs::Entity display = t.exact_display(1, 0, 2000, 1000, 10);
  const ecs::Entity a = t.add_window(1, {400, 1000});
  const ecs::Entity b = t.add_window(2, {400, 1000});
  const ecs::Entity strip = t.add_strip(display, 10, 0, LayoutWorld::singles({a, b}), true);
  t.settle();
  // Unlike in the cases above a ResizeMarker is present, so the resize is still under way and the
  // anchor has to outlive the reshuffle.
  t.world().insert(b, ReshuffleAroundMarker{}, ResizeAnchor{1000}, ResizeMarker{600, 1000});
  t.frame();
  EXPECT_TRUE(t.world().has<ResizeAnchor>(b));
  // Centred with the pending width and not the present one: the anchor at 1000, less half of 600,
  // less the 400 of the column before it, gives 300. Half of the old width would give 400.
  EXPECT_EQ(t.get<RepositionMarker>(strip).x, 1000 - 300 - 400);

  const ecs::Entity returning = t.add_strip(display, 10, 1, LayoutWorld::singles({t.add_window(3)}), false, {50, 0});
  // PreviousStripPosition on a strip holds off both requests. They are still used up, so neither
  // is left to fire in a later frame.
  t.world().insert(returning, PreviousStripPosition{});
  t.world().insert(t.by_id[3], ReshuffleAroundMarker{}, EnsureVisibleMarker{true});
  t.frame();
  EXPECT_FALSE(t.world().has<RepositionMarker>(returning));
  EXPECT_EQ(t.get<Position>(returning).x, 50);
  EXPECT_FALSE(t.world().has<ReshuffleAroundMarker>(t.by_id[3]));
  EXPECT_FALSE(t.world().has<EnsureVisibleMarker>(t.by_id[3]));
}

TEST(EnsureVisible, ScrollsTheLeastDistanceAtOnceOrAnimated) {
  for (const bool snap : {true, false}) {
    SCOPED_TRACE(snap ? "snap" : "animated");
    LayoutWorld t;
    const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
    const ecs::Entity a = t.add_window(1, {600, 1000});
    const ecs::Entity b = t.add_window(2, {600, 1000});
    const ecs::Entity c = t.add_window(3, {300, 1000});
    const ecs::Entity strip = t.add_strip(display, 10, 0, LayoutWorld::singles({a, b, c}), true);
    t.settle();
    t.world().remove<RepositionMarker>(strip);
    // Gives the strip a pending move to 0 and a manual offset, so the test can tell that ensuring
    // visibility replaces the one and drops the other.
    t.world().insert(strip, ManualStripOffset{}, RepositionMarker{0, 0});
    // c is fully visible when the strip stands at 1000 - 1500 = -500.
    t.world().insert(c, EnsureVisibleMarker{snap});
    t.frame();
    EXPECT_FALSE(t.world().has<ManualStripOffset>(strip));
    EXPECT_FALSE(t.world().has<EnsureVisibleMarker>(c));
    if (snap) {
      EXPECT_EQ(t.get<Position>(strip), (Position{-500, 0}));
      EXPECT_FALSE(t.world().has<RepositionMarker>(strip));
    } else {
      EXPECT_EQ(t.get<Position>(strip), (Position{0, 0}));
      EXPECT_EQ(t.get<RepositionMarker>(strip), (RepositionMarker{-500, 0}));
    }
    // Already in view: nothing moves.
    t.world().insert(strip, ManualStripOffset{});
    t.world().insert(a, EnsureVisibleMarker{snap});
    // Marker and Position both go back to 0, since the first half left the strip at -500 or on its
    // way there. At 0 the first window covers 0 to 600 of 1000, so nothing has to scroll and the
    // manual offset survives.
    t.world().insert(strip, RepositionMarker{0, 0});
    t.world().insert(strip, Position{0, 0});
    t.frame();
    EXPECT_TRUE(t.world().has<ManualStripOffset>(strip));
  }
}

// ---- a window leaving its strip ---------------------------------------------------------

TEST(CompensateStripOffset, ShiftsRightByAVanishedColumnUpToTheLeftEdge) {
  // The strip moves right by the width of a column that vanishes, so the columns behind it keep
  // their place on screen. The usable left edge limits this unless the strip is centred or was
  // offset by hand.
  struct Case {
    const char* what;
    const char* config;
    std::int32_t strip_x;
    bool stacked = false;
    bool manual = false;
    bool active = true;
    std::int32_t expected_x;
  };
  // A column of 300 leaves: -1000 + 300 = -700 is still left of the edge, -100 + 300 = 200 is cut
  // to 0, and a strip already at 50 is not pulled back to 0. With auto_center or a manual offset
  // the same -100 does become 200.
  const Case cases[] = {
      {"scrolled far left: the whole width", "", -1000, false, false, true, -700},
      {"capped at the usable left edge", "", -100, false, false, true, 0},
      {"already right of the edge: stays", "", 50, false, false, true, 50},
      {"auto_center: the whole width", "[options]\nauto_center = true\n", -100, false, false, true, 200},
      {"manual offset: the whole width", "", -100, false, true, true, 200},
      {"a stack row leaves: the column stays", "", -1000, true, false, true, -1000},
      {"an inactive strip is not shifted", "", -1000, false, false, false, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutWorld t(c.config);
    const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
    std::vector<ecs::Entity> w;
    for (WindowId id = 1; id <= 5; ++id) w.push_back(t.add_window(id, {300, 1000}));
    std::vector<Column> columns = LayoutWorld::singles({w[0], w[1], w[2], w[3]});
    if (c.stacked) columns[0] = Column::stack({StackCell::window(w[0]), StackCell::window(w[4])});
    const ecs::Entity strip = t.add_strip(display, 10, 0, columns, c.active, {c.strip_x, 0});
    Scrolling scrolling;
    scrolling.position = c.strip_x;
    t.world().insert(strip, scrolling);
    if (c.manual) t.world().insert(strip, ManualStripOffset{});
    // Calls the function directly from a one-off system that supplies its queries. The test runs
    // no frame of its own, so the shift is read before a layout pass could move the strip again.
    t.world().run_system_once([&](RemovableStripQuery strips, WindowGeometryQuery windows,
                                  LayoutDisplayQuery displays, ecs::Res<config::Config> config) {
      auto item = strips.get(strip);
      // ASSERT in a lambda leaves the lambda and not the test, so the checks below still run if
      // the strip is not found.
      ASSERT_TRUE(item.has_value());
      compensate_strip_offset(*item, w[0], w[3], windows, displays, *config);
    });
    EXPECT_FALSE(t.strip(strip).contains(w[0]));
    EXPECT_EQ(t.get<Position>(strip).x, c.expected_x);
    EXPECT_EQ(t.get<Scrolling>(strip).position, static_cast<double>(c.expected_x));
  }
}

// ---- placing windows --------------------------------------------------------------------

TEST(PositionLayoutWindows, PlacesParksAndChoosesAnimatedOrAtOnce) {
  enum class Edge : std::uint8_t { Usable, ParkedRight, ParkedLeft };
  struct Case {
    const char* what;
    const char* config;
    IVec2 strip_origin;        // relative to the usable area's top-left corner
    std::int32_t start_y = 0;  // the window's current y, relative to the usable top
    bool stacked = false;
    bool scrolling = false;
    std::optional<ResizeMarker> resize;
    IVec2 expected;  // relative to `edge` in x, to the usable top in y
    Edge edge = Edge::Usable;
    bool at_once = false;
  };
  constexpr std::int32_t p = 7;  // the window's horizontal padding
  using E = Edge;
  // A parked window keeps 5 points inside the edge on top of its own padding of 7. On the right
  // its left side is at -12; on the left its right side is at 12, so x is 12 - 400 = -388, or 12 -
  // 600 = -588 once a resize to 600 is pending. Partly visible is enough to stay: at 950 or -350
  // there are 50 points left on screen. Vertically, 995 is held to 1000 - 10 = 990, and a move of
  // 800 still animates while 801 jumps.
  const Case cases[] = {
      {"on screen: strip origin plus layout position", "", {100, 0}, 0, false, false, {}, {100, 0}, E::Usable, false},
      {"entirely right: parked with a sliver", "", {1050, 0}, 0, false, false, {}, {-p - 5, 0}, E::ParkedRight, false},
      {"entirely left: parked with a sliver", "", {-900, 0}, 0, false, false, {}, {p + 5 - 400, 0}, E::ParkedLeft,
       false},
      {"a pending resize's width parks it", "", {-900, 0}, 0, false, false, ResizeMarker{600, 1000},
       {p + 5 - 600, 0}, E::ParkedLeft, false},
      {"partly visible on the right keeps its place", "", {950, 0}, 0, false, false, {}, {950, 0}, E::Usable, false},
      {"partly visible on the left keeps its place", "", {-350, 0}, 0, false, false, {}, {-350, 0}, E::Usable, false},
      {"sliver height 0.5 moves a parked window down", "[options]\nsliver_height = 0.5\n", {1050, 0}, 0, false,
       false, {}, {-p - 5, 250}, E::ParkedRight, false},
      {"not a stack row", "[options]\nsliver_height = 0.5\n", {1050, 0}, 0, true, false, {}, {-p - 5, 0},
       E::ParkedRight, false},
      {"not while scrolling", "[options]\nsliver_height = 0.5\n", {1050, 0}, 0, false, true, {}, {-p - 5, 0},
       E::ParkedRight, true},
      {"no top below the bottom limit", "", {0, 995}, 995, false, false, {}, {0, 990}, E::Usable, true},
      {"a vertical move of 80 % animates", "", {0, 0}, 800, false, false, {}, {0, 0}, E::Usable, false},
      {"a larger vertical move jumps", "", {0, 0}, 801, false, false, {}, {0, 0}, E::Usable, true},
      {"with row animations it animates", "[options]\nvirtual_workspace_animations = true\n", {0, 0}, 801, false,
       false, {}, {0, 0}, E::Usable, false},
      {"a scrolling strip places at once", "", {0, 0}, 300, false, true, {}, {0, 0}, E::Usable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutWorld t(c.config);
    const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
    const IRect b = t.usable(display);
    const config::Padding padding = t.world().resource<config::Config>().padding();
    const ecs::Entity w = t.add_window(1, {400, 1000});
    const ecs::Entity other = t.add_window(2, {400, 1000});
    t.fake(w).horizontal_padding = p;
    std::vector<Column> columns{Column::single(w)};
    if (c.stacked) columns = {Column::stack({StackCell::window(w), StackCell::window(other)})};
    const ecs::Entity strip = t.add_strip(display, 10, 0, columns, true);
    t.settle();
    if (c.resize) t.world().insert(w, *c.resize);
    t.world().remove<RepositionMarker>(w);
    t.world().insert(w, Position{0, b.min.y + c.start_y});
    if (c.scrolling) t.world().insert(strip, Scrolling{});
    t.world().insert(strip, Position{b.min.x + c.strip_origin.x, b.min.y + c.strip_origin.y});
    t.frame();
    const std::int32_t base_x = c.edge == E::ParkedRight  ? b.max.x + padding.right
                                : c.edge == E::ParkedLeft ? b.min.x - padding.left
                                                          : b.min.x;
    const IVec2 expected{base_x + c.expected.x, b.min.y + c.expected.y};
    EXPECT_EQ(target_of(t, w), expected);
    // A missing marker is the sign of a placement at once, since target_of gives the same answer
    // in both modes.
    EXPECT_EQ(!t.world().has<RepositionMarker>(w), c.at_once);
    if (c.resize) {
      EXPECT_EQ(t.get<Bounds>(w).width, 400) << "Bounds stays while a resize is pending";
    }
  }
}

TEST(PositionLayoutWindows, NoWindowIsPlacedWhereANeighbouringDisplayHoldsMostOfIt) {
  // Display 1's usable area is 1000 x 1000; the window is 400 x 1000 at the strip's origin.
  enum class Side : std::uint8_t { Usable, ParkedRight, ParkedLeft };
  enum class Height : std::uint8_t { Top, BottomCorner };
  struct Case {
    const char* what;
    IRect neighbour;          // relative to display 1's bounds' top-left corner
    IVec2 strip_origin;       // relative to the usable area's top-left corner
    std::int32_t expected_x;  // relative to `side`
    Side side;
    Height height;
  };
  // No horizontal padding is set on the fake window here, so the expected sliver offsets are 5 and
  // not 7 + 5 as in the test above.
  const std::int32_t w = 400;
  // At 850 the window has 150 points of its width on its own display and 250 on the neighbour, so
  // it is parked; at 650 it has 350 and 50 and stays. Parking at the top right would leave 5
  // points here and 395 on a neighbour to the right, hence the bottom corner. A wide neighbour
  // below makes that corner the bad place, so the top is used. The tall one reaches from -1000 to
  // 3000 and covers both, which leaves the other edge.
  const Case cases[] = {
      {"right of display 1 beside the edge: the bottom corner",
       {{1000, 0}, {2000, 1010}},
       {1050, 0},
       -5,
       Side::ParkedRight,
       Height::BottomCorner},
      {"mostly over the edge onto it: parked in the bottom corner",
       {{1000, 0}, {2000, 1010}},
       {850, 0},
       -5,
       Side::ParkedRight,
       Height::BottomCorner},
      {"mostly on its own display: kept where it is",
       {{1000, 0}, {2000, 1010}},
       {650, 0},
       650,
       Side::Usable,
       Height::Top},
      {"left of display 1: the bottom-left corner",
       {{-1000, 0}, {0, 1010}},
       {-900, 0},
       5 - w,
       Side::ParkedLeft,
       Height::BottomCorner},
      {"below display 1: the sliver beside the edge stays",
       {{0, 1010}, {1000, 2010}},
       {1050, 0},
       -5,
       Side::ParkedRight,
       Height::Top},
      {"a hidden row parked in the corner above a wider display below: the top of the edge",
       {{0, 1010}, {3000, 2010}},
       {990, 990},
       -5,
       Side::ParkedRight,
       Height::Top},
      {"a taller one on the right: beside the other edge",
       {{1000, -1000}, {3000, 3000}},
       {1050, 0},
       5 - w,
       Side::ParkedLeft,
       Height::Top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutWorld t;
    const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
    // Taken by value before the second display is added, so the neighbour can be laid out against
    // it whatever the spawn does to stored components.
    const IRect bounds = t.world().get<manager::Display>(display)->bounds;
    const ecs::Entity neighbour = t.add_display(2, 0, 1, 1, 20);
    t.world().get_mut<manager::Display>(neighbour)->bounds =
        IRect{{bounds.min.x + c.neighbour.min.x, bounds.min.y + c.neighbour.min.y},
              {bounds.min.x + c.neighbour.max.x, bounds.min.y + c.neighbour.max.y}};
    const IRect b = t.usable(display);
    const config::Padding padding = t.world().resource<config::Config>().padding();
    const ecs::Entity window = t.add_window(1, {w, 1000});
    const ecs::Entity strip = t.add_strip(display, 10, 0, {Column::single(window)}, true);
    t.settle();
    t.world().insert(strip, Position{b.min.x + c.strip_origin.x, b.min.y + c.strip_origin.y});
    t.frame();
    const std::int32_t base_x = c.side == Side::ParkedRight  ? b.max.x + padding.right
                                : c.side == Side::ParkedLeft ? b.min.x - padding.left
                                                             : b.min.x;
    const std::int32_t y = c.height == Height::Top ? b.min.y : b.max.y - 10;
    EXPECT_EQ(target_of(t, window), (IVec2{base_x + c.expected_x, y}));
  }
}

TEST(PositionLayoutWindows, HiddenTabsParkAtOnceAndComeBackWithTheirSize) {
  LayoutWorld t;
  const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
  const IRect b = t.usable(display);
  const ecs::Entity a = t.add_window(1, {400, 1000});
  const ecs::Entity c = t.add_window(2, {400, 1000});
  const ecs::Entity strip =
      t.add_strip(display, 10, 0, {Column::stack({StackCell::window(a), StackCell::window(c)})}, true);
  // The index maps each window of the stack to the one that is shown. Both name a, so c is the
  // hidden tab.
  t.world().get_mut<LayoutStrip>(strip)->tabbed_stacks = {{a, a}, {c, a}};
  t.settle();
  // A hidden tab is parked at the right edge with 5 points left, and without a pending move, so
  // switching tabs shows no window travelling across the screen.
  EXPECT_EQ(t.get<Position>(c).x, b.max.x + t.world().resource<config::Config>().padding().right - 5);
  EXPECT_TRUE(t.world().has<ParkedTabMarker>(c));
  EXPECT_FALSE(t.world().has<RepositionMarker>(c));
  EXPECT_EQ(target_of(t, a), (IVec2{b.min.x, b.min.y}));

  // c becomes the shown tab: placed at once, marker gone.
  t.world().get_mut<LayoutStrip>(strip)->tabbed_stacks = {{a, c}, {c, c}};
  // Both entries were changed together, because a stack in this index has to agree on one shown
  // window. One frame then swaps the roles: c loses its marker and a gets one.
  t.frame();
  EXPECT_FALSE(t.world().has<ParkedTabMarker>(c));
  EXPECT_EQ(t.get<Position>(c), (Position{b.min.x, b.min.y}));
  EXPECT_TRUE(t.world().has<ParkedTabMarker>(a));
}

TEST(PositionLayoutWindows, ASnapMarkerPlacesAtOnceAndAStripMoveReplacesAllItsWindows) {
  LayoutWorld t;
  const ecs::Entity display = t.exact_display(1, 0, 1000, 1000, 10);
  const ecs::Entity a = t.add_window(1, {300, 1000});
  const ecs::Entity b = t.add_window(2, {300, 1000});
  const ecs::Entity strip = t.add_strip(display, 10, 0, LayoutWorld::singles({a, b}), true);
  t.settle();
  const IRect u = t.usable(display);
  // The windows follow the strip's pending target and not its present Position: b heads for 100 +
  // 300 = 400 while the strip may still be on its way.
  t.world().insert(strip, RepositionMarker{u.min.x + 100, u.min.y});
  t.frame();
  EXPECT_EQ(target_of(t, b).x, u.min.x + 400);
  EXPECT_TRUE(t.world().has<RepositionMarker>(b)) << "animated";

  // The request sits on an entity of its own that names the strip. It turns the next placement of
  // the strip's windows from animated into immediate, and the move still pending on b goes away
  // with it.
  t.world().spawn(SnapStripMarker{strip});
  t.world().insert(strip, RepositionMarker{u.min.x + 50, u.min.y});
  t.frame();
  EXPECT_EQ(t.get<Position>(a).x, u.min.x + 50);
  EXPECT_EQ(t.get<Position>(b).x, u.min.x + 350);
  EXPECT_FALSE(t.world().has<RepositionMarker>(b));
}

}  // namespace layout_systems_test
}  // namespace
