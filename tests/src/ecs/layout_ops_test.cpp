// Layout batches in a small world: the refusals of every operation in their check order, the
// state that the batches of one run share, the deferred focus, parking and the size refresh of
// columns placed on another display; and random batches against random strips.
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "log/log.h"
#include "src/commands/size_refresh.h"
#include "tests/src/ecs/layout_test_support.h"
#include "tests/src/ecs/layout_world.h"

namespace {
namespace layout_ops_test {

using namespace layout_world;

// Each builder wraps one alternative in a LayoutOp, so that the batches in the tables below read
// like calls. `move_to` fixes the last field of MoveToWorkspace to false.
LayoutOp focus(WindowId w) { return {LayoutOp::Focus{w}}; }
LayoutOp swap(WindowId w, WindowId v) { return {LayoutOp::Swap{w, v}}; }
LayoutOp move_to(WindowId w, std::uint32_t row) { return {LayoutOp::MoveToWorkspace{w, row, false}}; }
// `row` counts from 1, as row 0 is refused, while `index` counts from 0: `place(2, 10, 1, 1)`
// names the slot in which window 2 already stands, between 1 and 3.
LayoutOp place(WindowId w, SpaceId space, std::uint32_t row, std::uint64_t index) {
  return {LayoutOp::Place{w, space, row, index}};
}
LayoutOp view(std::uint32_t row) { return {LayoutOp::View{row}}; }
LayoutOp floating(WindowId w, bool on = true) { return {LayoutOp::SetFloating{w, on}}; }
LayoutOp managed(WindowId w, bool on) { return {LayoutOp::SetManaged{w, on}}; }
LayoutOp set_width(WindowId w, double ratio) { return {LayoutOp::SetWidth{w, ratio}}; }
LayoutOp set_frame(WindowId w, Frame frame) { return {LayoutOp::SetFrame{w, frame}}; }
LayoutOp stack(WindowId w, WindowId onto, bool tabs = false) { return {LayoutOp::Stack{w, onto, tabs}}; }
LayoutOp unstack(WindowId w) { return {LayoutOp::Unstack{w}}; }

// NaN makes every ordered comparison false, so a plain `ratio <= 0` would let it through. The
// table expects the same refusal for it as for 0 and for infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two displays and a strip for every kind of source and destination:
//   display 1 (x 0, 1000 × 1000, shows Space 10), display 2 (x 1000, 1200 × 800, shows 20)
//   s1   Space 10 row 1, active:      1 | 2 | 3
//   s1b  Space 10 row 2, hidden:      4
//   s2   Space 20 row 1, active:      5 | Stack(14, 15)
//   s2b  Space 21 row 1 (not shown):  16
//   s3   Space 11 row 1 (not shown):  6 | Tabs(12, 13)
//   full Space 12 row 1:              Full(7) | 8
//   bare Space 30 row 1, no display:  9
//   lost Space 40 row 1, under an entity that is no display: 10
//   window 11 is in no strip.
struct Desk : LayoutWorld {
  // The order matters: the strips look their windows up in `by_id` with `at`, which throws for a
  // missing number, and they hang under the displays. `add_strip` is given rows from 0 while the
  // operations count from 1, so the 1 passed for `s1b` is the row that `move_to(w, 2)` names.
  explicit Desk(std::string_view config = "") : LayoutWorld(config) {
    d1 = exact_display(1, 0, 1000, 1000, 10);
    d2 = exact_display(2, 1000, 1200, 800, 20);
    // Later expectations rest on this size: a strip shifts by 400 when a column leaves it, and the
    // size refresh keeps a width of 400 or a height of 1000. Windows of another size would need
    // new numbers there.
    for (WindowId id = 1; id <= 16; ++id) add_window(id, {400, 1000});
    auto w = [&](WindowId id) { return by_id.at(id); };
    s1 = add_strip(d1, 10, 0, singles({w(1), w(2), w(3)}), true);
    s1b = add_strip(d1, 10, 1, singles({w(4)}), false);
    s2 = add_strip(d2, 20, 0, {Column::single(w(5)), Column::stack({StackCell::window(w(14)), StackCell::window(w(15))})},
                   true);
    s2b = add_strip(d2, 21, 0, singles({w(16)}), false);
    s3 = add_strip(d1, 11, 0, {Column::single(w(6)), Column::tabs({w(12), w(13)})}, false);
    full = add_strip(d1, 12, 0, {Column::fullscreen(w(7)), Column::single(w(8))}, false);
    // Spawned by hand because this strip is to have no parent at all. `lost` does have a parent,
    // but one without a Display, and the two are refused differently: "source has no display"
    // against "source display is gone".
    LayoutStrip bare_strip;
    bare_strip.id = 30;
    bare_strip.columns = {Column::single(w(9))};
    bare = world().spawn(std::move(bare_strip), Position{});
    lost = add_strip(world().spawn(Position{}), 40, 0, singles({w(10)}), false);
    // Both `snapshot` and the duplicate check of the random test walk this list. A strip added
    // above but left out here could change or share a window without a test noticing.
    strips = {s1, s1b, s2, s2b, s3, full, bare, lost};
  }

  // Covers the columns and the index of each strip and nothing else. Positions, sizes and markers
  // are not in the text, so a test that cares about those has to look at them itself.
  std::string snapshot() {
    std::string out;
    for (ecs::Entity s : strips) out += layout_test::show(strip(s)) + " / " + layout_test::show_index(strip(s)) + "\n";
    return out;
  }

  ecs::Entity d1, d2, s1, s1b, s2, s2b, s3, full, bare, lost;
  std::vector<ecs::Entity> strips;
};

constexpr const char* kFloated = "window was floated in this batch";
constexpr const char* kFromOne = "workspaces are numbered from 1";
constexpr const char* kPositive = "a width ratio must be positive";
constexpr const char* kWidthRange = "width out of range";
constexpr const char* kFrameRange = "frame out of range";
// With these extremes the far edge of a frame no longer fits in 32 bits: an x of kMax plus a width
// of kMax overflows. The refusals in the table therefore also cover the arithmetic of the range
// check.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr const char* kFullscreen = "cannot place a column in or out of a fullscreen strip";

TEST(LayoutOps, EachRefusalAtItsPlaceInTheCheckOrder) {
  struct Case {
    const char* what;
    std::vector<LayoutOp> ops;
    std::vector<std::string> outcomes;
  };
  // A row with two faults at once fixes which check comes first. `set_width(99, 0)` has an unknown
  // window and a bad ratio and must answer "window 99 is gone"; after `floating(1)`, a NaN ratio
  // for window 1 must still be answered with the ratio's message. Reordering the checks breaks
  // such rows even if every refusal stays.
  const Case cases[] = {
      {"focus of an unknown window", {focus(99)}, {"window 99 is gone"}},
      {"swap: the first number first", {swap(99, 98)}, {"window 99 is gone"}},
      {"swap: the second number", {swap(1, 98)}, {"window 98 is gone"}},
      {"swap of a window floated in the batch", {floating(1), swap(2, 1)}, {"ok", kFloated}},
      {"set_managed false floats as well", {managed(2, false), swap(1, 2)}, {"ok", kFloated}},
      {"swap across strips", {swap(1, 5)}, {"the two windows share no strip"}},
      {"move_to_workspace 0", {move_to(1, 0)}, {kFromOne}},
      {"view 0", {view(0)}, {kFromOne}},
      {"set_width: unknown window before the ratio", {set_width(99, 0)}, {"window 99 is gone"}},
      {"set_width: 0, -1, infinity, NaN",
       {set_width(1, 0), set_width(1, -1), set_width(1, kInf), set_width(1, kNaN)},
       {kPositive, kPositive, kPositive, kPositive}},
      {"set_width: the ratio before the floated set",
       {floating(1), set_width(1, kNaN), set_width(1, 0.5)},
       {"ok", kPositive, kFloated}},
      {"set_width: more than four usable widths, or less than a point",
       {set_width(1, 4.001), set_width(1, 1e9), set_width(1, 1e-9)},
       {kWidthRange, kWidthRange, kWidthRange}},
      {"set_width: the range before the floated set", {floating(1), set_width(1, 5.0)}, {"ok", kWidthRange}},
      {"set_width of a window in no strip", {set_width(11, 0.5)}, {"the window is in no strip"}},
      {"set_frame: no size, off every display, over four display sizes",
       {set_frame(11, {10, 20, 0, 300}), set_frame(11, {10, 20, 300, -5}), set_frame(11, {kMin, kMax, kMin, kMin}),
        set_frame(11, {kMax, kMin, kMax, kMax}), set_frame(11, {2200, 0, 300, 300}), set_frame(11, {-300, 0, 300, 300}),
        set_frame(11, {0, 0, 4801, 300}), set_frame(11, {0, 0, 300, 5000})},
       {kFrameRange, kFrameRange, kFrameRange, kFrameRange, kFrameRange, kFrameRange, kFrameRange, kFrameRange}},
      {"set_width on a strip without display", {set_width(9, 0.5)}, {"the strip is on no display"}},
      {"stack: the onto number first", {stack(99, 98)}, {"window 99 is gone"}},
      {"stack onto an unknown window", {stack(1, 98)}, {"window 98 is gone"}},
      {"stack onto itself", {stack(1, 1)}, {"cannot stack a window onto itself"}},
      {"stack of a floated window", {floating(2), stack(1, 2)}, {"ok", kFloated}},
      {"stack across strips", {stack(1, 5)}, {"the two windows share no strip"}},
      {"stack onto a fullscreen window", {stack(8, 7)}, {"cannot stack a fullscreen window"}},
      {"stack within a tab column", {stack(12, 13, true)}, {"the layout refused the stack"}},
      {"unstack of a floated window", {floating(14), unstack(14)}, {"ok", kFloated}},
      {"unstack of a window in no strip", {unstack(11)}, {"the window is in no strip"}},
      {"unstack of a single column", {unstack(1)}, {"the window is not in a stack"}},
      {"place of an unknown window", {place(99, 10, 0, 0)}, {"window 99 is gone"}},
      {"place of a floated window", {floating(1), place(1, 20, 0, 0)}, {"ok", kFloated}},
      {"place to row 0", {place(1, 10, 0, 0)}, {kFromOne}},
      {"place of a window in no strip", {place(11, 10, 1, 0)}, {"window is not tiled"}},
      {"place to a missing row", {place(1, 10, 5, 0)}, {"destination workspace is gone"}},
      {"place into a fullscreen strip", {place(1, 12, 1, 0)}, {kFullscreen}},
      {"place out of a fullscreen strip", {place(8, 10, 1, 0)}, {kFullscreen}},
      {"fullscreen is checked before the displays", {place(9, 12, 1, 0)}, {kFullscreen}},
      {"source strip without display", {place(9, 10, 1, 0)}, {"source has no display"}},
      {"destination strip without display", {place(1, 30, 1, 0)}, {"destination has no display"}},
      {"another Space of the same display", {place(1, 11, 1, 0)}, {"cannot change native Spaces on the same display"}},
      {"source display gone", {place(10, 10, 1, 0)}, {"source display is gone"}},
      {"destination display gone", {place(1, 40, 1, 0)}, {"destination display is gone"}},
      {"source Space not shown", {place(6, 20, 1, 0)}, {"source native Space is not shown"}},
      {"destination Space not shown", {place(1, 21, 1, 0)}, {"destination native Space is not shown"}},
      {"same strip, index past the end", {place(1, 10, 1, 3)}, {"column index is outside the destination"}},
      {"another strip, slot past the end", {place(1, 20, 1, 9)}, {"invalid destination column slot"}},
      {"onto its own slot: applied, no change", {place(2, 10, 1, 1)}, {"ok"}},
      {"a swap within one column: applied, no change", {swap(14, 15)}, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a world of its own, since floating a window would change the answers of
    // later rows. One frame runs before the snapshot, so that whatever the first frame does is not
    // taken for the work of the batch.
    Desk t;
    t.frame();
    const std::string before = t.snapshot();
    ReplyReceiver answer = t.apply(c.ops);
    t.frame();
    EXPECT_EQ(outcomes(answer), c.outcomes);
    // Floating is the one accepted operation in this table that counts as a change. `{floating(1),
    // swap(2, 1)}` answers "ok" and a refusal and counts 1, while placing window 2 on its own slot
    // answers "ok" and counts 0. The strips read the same in both cases, because the floated
    // window is still in its column after this one frame.
    const bool floats = std::ranges::any_of(c.ops, [](const LayoutOp& op) {
      return std::holds_alternative<LayoutOp::SetFloating>(op.value) ||
             std::holds_alternative<LayoutOp::SetManaged>(op.value);
    });
    EXPECT_EQ(t.snapshot(), before);
    EXPECT_EQ(t.processed(), floats ? 1U : 0U);
  }
}

TEST(LayoutOps, TheFloatedSetRestartsWithEachBatchOfARun) {
  Desk t;
  t.frame();
  ReplyReceiver first = t.apply({floating(1), swap(1, 2)});
  // Both batches are queued before the frame and so fall into one run. The first refuses this same
  // swap because it has just floated window 1; the second starts with an empty floated set and
  // carries it out, turning 1 | 2 | 3 into 2 | 1 | 3.
  ReplyReceiver second = t.apply({swap(1, 2)});
  t.frame();
  EXPECT_EQ(outcomes(first), (std::vector<std::string>{"ok", kFloated}));
  EXPECT_EQ(outcomes(second), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(t.strip(t.s1).index_of(t.by_id[1]), 1U) << "swapped in the strip as it still stood";
  EXPECT_TRUE(t.world().has<Unmanaged>(t.by_id[1]));
}

TEST(LayoutOps, EmptyBatchesAndUnansweredCommands) {
  Desk t;
  t.frame();
  ReplyReceiver empty = t.apply({});
  // This form takes no reply channel. An empty batch must count as no change whether or not
  // somebody waits for the answer.
  t.layout_command({});
  t.frame();
  EXPECT_EQ(outcomes(empty), std::vector<std::string>{});
  EXPECT_EQ(t.processed(), 0U);

  // The refusal of the second swap does not undo the first: the strip becomes 3 | 2 | 1, with
  // window 1 at index 2, and the run still counts as a change although nobody receives the
  // outcomes.
  t.layout_command({swap(1, 3), swap(1, 99)});
  t.frame();
  EXPECT_EQ(t.strip(t.s1).index_of(t.by_id[1]), 2U);
  EXPECT_EQ(t.processed(), 1U);
  // Either marker is accepted as the trace of a new layout: one asks for it around the window, the
  // other already moves the strip.
  EXPECT_TRUE(t.world().has<ReshuffleAroundMarker>(t.by_id[1]) || t.world().has<RepositionMarker>(t.s1));
}

TEST(LayoutOps, SetWidthResizesTheColumnOrHandsTheFocusedWindowToTheWidthCommand) {
  Desk t;
  t.frame();
  // The marker goes straight onto the entity, so no focus operation is mixed into the batch. It
  // decides the path of `set_width`: window 1 gets no ResizeMarker, and its ratio leaves as a
  // synthesized window command instead.
  t.world().insert(t.by_id[1], FocusedMarker{});
  ReplyReceiver answer = t.apply({set_width(2, 2.0), set_width(1, 0.5), set_width(14, 4.0)});
  t.frame();
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"ok", "ok", "ok"}));
  // 2.0 times the 1000 points of display 1. A batch may make a column wider than its display,
  // whereas the refresh after a change of display holds the width at the usable one.
  EXPECT_EQ(t.get<ResizeMarker>(t.by_id[2]).width, 2000);
  EXPECT_FALSE(t.world().has<ResizeMarker>(t.by_id[1]));
  EXPECT_EQ(t.synthesized(), (std::vector<std::string>{debug_string(
                                 Event{Event::Command{Command{Command::Window{Operation{Operation::SetWidth{0.5}}}}}})}));
  // Four usable widths of the second display, the largest width a batch gives, for the whole
  // stack column.
  EXPECT_EQ(t.get<ResizeMarker>(t.by_id[14]).width, 4 * 1200);
  EXPECT_EQ(t.get<ResizeMarker>(t.by_id[15]).width, 4 * 1200);
  t.settle();

  // Only the focused window's width: nothing resized here, no change reported.
  Desk u;
  u.frame();
  u.world().insert(u.by_id[1], FocusedMarker{});
  ReplyReceiver only = u.apply({set_width(1, 0.5)});
  u.frame();
  EXPECT_EQ(outcomes(only), (std::vector<std::string>{"ok"}));
  // The batch only passes the ratio on, so it counts as no change even though its answer is "ok".
  EXPECT_EQ(u.processed(), 0U);
}

TEST(LayoutOps, SetFrameMovesAndResizesTheWindowAndWarnsOfATiledOne) {
  Desk t;
  t.frame();
  // The capture has to exist before the frame, because the warning is logged while the batch runs
  // and not when it is queued.
  logging::Capture capture;
  // Touching the first display by a point, and four display heights.
  ReplyReceiver answer = t.apply({set_frame(11, {999, 20, 300, 200}), set_frame(1, {0, -100, 4800, 4000})});
  t.frame();
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(t.get<ResizeMarker>(t.by_id[11]), (ResizeMarker{300, 200}));
  EXPECT_EQ(t.get<RepositionMarker>(t.by_id[11]), (RepositionMarker{999, 20}));
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::lua",
                               debug_string(set_frame(1, {0, -100, 4800, 4000})) +
                                   " targets a tiled window; float it first or the layout will move it back"));
  t.settle();
}

// A floating window may be put anywhere on a display, also where tiled windows never go: the
// padding, the user's bands, the menu bar's band.
TEST(LayoutOps, SetFrameTakesFramesOutsideTheTilingArea) {
  Desk t("[padding]\ntop = 40\nleft = 30\n");
  // The band adds to the padding: 100 + 40 gives the 140 checked below. It is set before the first
  // frame, so that the frame already works with it.
  t.world().get_mut<manager::Display>(t.d1)->top_band = 100;
  t.frame();
  const IRect usable = t.usable(t.d1);
  // These two checks make sure that the tiling area really starts further in. Without them the
  // frames below could lie inside it, and the test would pass without showing anything.
  ASSERT_GE(usable.min.y, 140);
  ASSERT_GE(usable.min.x, 30);
  // The first frame ends at 25 in both directions, short of the left edge at 30 and the top at
  // 140. The second spans y 40 to 130, above the tiling area, and the third ends exactly at its
  // left edge.
  ReplyReceiver answer = t.apply(
      {set_frame(11, {0, 0, 25, 25}), set_frame(11, {300, 40, 400, 90}), set_frame(11, {0, 300, usable.min.x, 200})});
  t.frame();
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"ok", "ok", "ok"}));
  t.settle();
}

TEST(LayoutOps, FocusIsAtOnceWithoutAPlaceAndOnceAfterTheRunWithOne) {
  Desk t;
  t.frame();
  t.apply({focus(2), focus(3)});
  t.frame();
  EXPECT_EQ(t.world().resource<Synthesized>().focus,
            (std::vector<std::pair<WindowId, bool>>{{2, true}, {3, true}}));

  Desk u;
  u.frame();
  // The place comes in a later batch than the focus operations, yet it already holds them back.
  // Only the last request, window 3, is carried out, and once; the world above, without a place,
  // focuses 2 and then 3.
  u.apply({focus(2), focus(3)});
  u.apply({place(1, 10, 2, 0)});
  u.frame();
  EXPECT_EQ(u.world().resource<Synthesized>().focus, (std::vector<std::pair<WindowId, bool>>{{3, true}}));
}

TEST(LayoutOps, TheFocusedColumnLeavingItsStripHandsFocusToItsNeighbour) {
  struct Case {
    const char* what;
    WindowId focused;
    WindowId neighbour;
  };
  for (const Case& c : {Case{"middle column: the left neighbour", 2, 1}, Case{"first column: the right one", 1, 2}}) {
    SCOPED_TRACE(c.what);
    Desk t;
    t.frame();
    t.world().insert(t.by_id[c.focused], FocusedMarker{});
    // Slot 1 of `s2` lies between window 5 and the stack. The source is 1 | 2 | 3, so window 2
    // leaves focus to 1 on its left, while window 1 has nothing on its left and leaves it to 2.
    ReplyReceiver answer = t.apply({place(c.focused, 20, 1, 1)});
    t.frame();
    EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"ok"}));
    // The flag is false for a focus handed on by the batch and true for one asked for by a focus
    // operation, as in the test before.
    EXPECT_EQ(t.world().resource<Synthesized>().focus,
              (std::vector<std::pair<WindowId, bool>>{{c.neighbour, false}}));
    EXPECT_TRUE(t.world().has<FocusedMarker>(t.by_id[c.neighbour]));
    EXPECT_EQ(t.strip(t.s2).index_of(t.by_id[c.focused]), 1U);
  }
}

TEST(LayoutOps, TheLastFocusedColumnLeavingItsStripLeavesNoWindowFocused) {
  Desk t;
  t.frame();
  t.world().insert(t.by_id[5], FocusedMarker{});
  // Window 14 goes first and takes its stack mate 15 along, because a place moves the whole
  // column. Window 5 is then the last column and has no neighbour to hand the focus to, so its
  // marker is dropped and no focus request is made.
  ReplyReceiver answer = t.apply({place(14, 10, 1, 0), place(5, 10, 1, 0)});
  t.frame();
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_TRUE(t.strip(t.s2).columns.empty());
  EXPECT_FALSE(t.world().has<FocusedMarker>(t.by_id[5]));
  EXPECT_TRUE(t.world().resource<Synthesized>().focus.empty());
}

TEST(LayoutOps, AColumnLeavingLeftOfTheFocusKeepsTheSourceSteady) {
  struct Case {
    const char* what;
    const char* config;
    std::int32_t strip_x;
    std::int32_t expected_x;
  };
  // Window 1 is 400 wide and stands left of the focused window 3. When it leaves, the strip moves
  // right by 400 to keep window 3 where it was: -900 becomes -500. From -100 the sum would be 300,
  // which is held at 0, except under auto_center, where the strip may start further in.
  const Case cases[] = {
      {"scrolled left: by the column's width", "", -900, -500},
      {"capped at the usable left edge", "", -100, 0},
      {"auto_center: the whole width", "[options]\nauto_center = true\n", -100, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk t(c.config);
    t.frame();
    t.world().insert(t.s1, Position{c.strip_x, 0});
    t.world().insert(t.by_id[3], FocusedMarker{});
    t.apply({place(1, 20, 1, 0)});
    t.frame();
    EXPECT_EQ(t.get<Position>(t.s1).x, c.expected_x);
  }
}

TEST(LayoutOps, AHiddenDestinationRowIsParkedOncePerRun) {
  Desk t;
  t.frame();
  // The values differ from the parked position on purpose. If the second batch parked the row
  // again, the saved origin would be the parked corner instead of (30, 40), and the row could not
  // return to its old place.
  t.world().insert(t.s1b, Position{30, 40}, Scrolling{});
  // Two batches of one run share the parked set.
  ReplyReceiver first = t.apply({place(1, 10, 2, 0)});
  ReplyReceiver second = t.apply({place(2, 10, 2, 0)});
  t.frame();
  EXPECT_EQ(outcomes(first), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(outcomes(second), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(t.get<PreviousStripPosition>(t.s1b).origin, (IVec2{30, 40}));
  const IRect bounds = t.get<manager::Display>(t.d1).bounds;
  EXPECT_EQ(t.get<Position>(t.s1b), (Position{bounds.max.x - 10, bounds.max.y - 10}));
  EXPECT_FALSE(t.world().has<Scrolling>(t.s1b));
  // Both places use slot 0, so the later one ends up in front: 4 becomes 1 | 4 and then 2 | 1 | 4.
  EXPECT_EQ(t.strip(t.s1b).all_windows(), (std::vector<ecs::Entity>{t.by_id[2], t.by_id[1], t.by_id[4]}));
}

// The one-shot systems waiting on a Timeout, by the Timeout entity.
std::vector<ecs::SystemId> pending_follow_ups(LayoutWorld& t) {
  std::vector<ecs::SystemId> out;
  t.world().run_system_once([&](ecs::Query<const Timeout&> timeouts) {
    for (const Timeout& timeout : timeouts) {
      // A Timeout need not carry a system; those without one are no follow-up and are left out.
      if (timeout.message_system) out.push_back(*timeout.message_system);
    }
  });
  return out;
}
// Counts the entities that carry a ColumnInTransit. The query is reachable only as a system
// parameter, hence the one-shot system around the loop.
std::size_t columns_in_transit(LayoutWorld& t) {
  std::size_t n = 0;
  t.world().run_system_once([&](ecs::Query<const ColumnInTransit&> transit) {
    for ([[maybe_unused]] const auto& c : transit) ++n;
  });
  return n;
}

TEST(LayoutOps, AColumnPlacedOnAnotherDisplayAndBackGetsNoFollowUp) {
  Desk t;
  t.frame();
  // Both places are in one batch, so the column ends on the display it started from. The end of
  // the run counts and not the stop between: nothing is in transit and no refresh waits.
  t.apply({place(1, 20, 1, 0), place(1, 10, 1, 0)});
  t.frame();
  EXPECT_EQ(columns_in_transit(t), 0U);
  EXPECT_TRUE(pending_follow_ups(t).empty());
  EXPECT_EQ(t.strip(t.s1).index_of(t.by_id[1]), 0U);
}

TEST(LayoutOps, ASetWidthAfterACrossDisplayPlaceIsTheRatioTheRefreshCarries) {
  Desk t;
  t.frame();
  logging::Capture capture;
  // The moved-window record is shared by the batches of one run.
  ReplyReceiver placed = t.apply({place(2, 20, 1, 1)});
  ReplyReceiver sized = t.apply({set_width(2, 0.25)});
  t.frame();
  EXPECT_EQ(outcomes(placed), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(outcomes(sized), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(columns_in_transit(t), 1U);
  const std::vector<ecs::SystemId> follow_ups = pending_follow_ups(t);
  ASSERT_EQ(follow_ups.size(), 1U);
  EXPECT_TRUE(t.world().has<ReshuffleAroundMarker>(t.by_id[2]) || t.world().has<RepositionMarker>(t.s2));

  // The width asked for now stands; the refresh brings it back 0.15 s after the run.
  t.world().remove<ResizeMarker>(t.by_id[2]);
  t.world().get_mut<Bounds>(t.by_id[2])->width = 777;
  const ecs::Entity window = t.by_id[2];
  const std::string refreshing = fmt::format("Refreshing size of window {}", window);
  // 8 × 16 ms is 128 ms, still before the 150 ms are over. The six frames of the second loop bring
  // it to 224 ms, by which time the refresh must have run exactly once.
  for (int i = 0; i < 8; ++i) t.frame(ecs::Duration::millis(16));
  EXPECT_FALSE(capture.contains(logging::Level::debug, "lumvik::commands", refreshing));
  for (int i = 0; i < 6; ++i) t.frame(ecs::Duration::millis(16));
  EXPECT_EQ(std::ranges::count(capture.messages(logging::Level::debug), refreshing), 1);
  EXPECT_EQ(t.get<ResizeMarker>(window).width, 300);
  EXPECT_FALSE(t.world().has_system(follow_ups.front())) << "the one-shot is released after it ran";
  t.frame(ecs::Duration::seconds(3));
  t.frame();
  EXPECT_EQ(columns_in_transit(t), 0U);
}

TEST(RefreshWindowSize, SizesTheListedWindowsOnTheNewDisplay) {
  struct Case {
    const char* what;
    std::optional<double> ratio;
    bool whole_group;
    ISize expected;  // of window 5; {0, 0}: not resized
  };
  // Window 5 starts at 400 × 1000 on a display of 1200 × 800. The ratio 1e-9 gives a width that
  // rounds to 0 and is raised to 1; 2.0 would give 2400 and is held at 1200. With the whole group
  // the height becomes the display's 800, otherwise the window keeps its 1000, and a width that is
  // already right gets no marker at all.
  const Case cases[] = {
      {"half of 1200 × 800", 0.5, true, {600, 800}},
      {"a ratio giving 0 gives 1", 1e-9, true, {1, 800}},
      {"2.0 is held at the usable width", 2.0, true, {1200, 800}},
      {"no ratio: the current width", std::nullopt, true, {400, 800}},
      {"one column: own height", 0.5, false, {600, 1000}},
      {"one column: an equal width is left alone", 400.0 / 1200.0, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk t;
    const SizeRefresh refresh{t.by_id[5], {t.by_id[5], t.by_id[14]}, t.d2, c.ratio, c.whole_group};
    t.world().run_system_once([&](ecs::Query<ecs::Entity, const Bounds&> windows,
                                  ecs::Query<const LayoutStrip&, const ecs::ChildOf&> strips,
                                  ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                                  ecs::Res<config::Config> config, ecs::Commands commands) {
      refresh_window_size(refresh, windows, strips, displays, config, commands);
    });
    const ResizeMarker* resized = t.world().get<ResizeMarker>(t.by_id[5]);
    if (c.expected == ISize{0, 0}) {
      EXPECT_EQ(resized, nullptr);
    } else {
      ASSERT_NE(resized, nullptr);
      EXPECT_EQ((ISize{resized->width, resized->height}), c.expected);
    }
    // Window 14 stands in another column: sized only with the whole group.
    EXPECT_EQ(t.world().has<ResizeMarker>(t.by_id[14]), c.whole_group);
    EXPECT_EQ(t.world().has<ReshuffleAroundMarker>(t.by_id[5]), c.whole_group);
  }
}

// ---- random batches ---------------------------------------------------------------------

class RandomBatches {
 public:
  // A seed repeats its batches within one build only. The standard leaves both the algorithm of
  // the distribution and the evaluation order of function arguments open, so another compiler may
  // draw a different sequence from the same seed.
  explicit RandomBatches(std::uint32_t seed) : rng_(seed) {}

  LayoutOp op() {
    const WindowId w = window();
    switch (pick(11)) {
      case 0: return focus(w);
      case 1: return swap(w, window());
      case 2: return move_to(w, static_cast<std::uint32_t>(pick(3)));
      case 3: return place(w, space(), static_cast<std::uint32_t>(pick(4)), pick(6));
      case 4: return view(static_cast<std::uint32_t>(pick(3)));
      case 5: return floating(w, pick(2) == 0);
      case 6: return managed(w, pick(2) == 0);
      case 7: return set_width(w, ratio());
      case 8: return set_frame(w, frame());
      case 9: return stack(w, window(), pick(2) == 0);
      default: return unstack(w);
    }
  }
  // The bounds are inclusive, hence n - 1. `n` must be at least 1, since 0 would wrap to the
  // largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  WindowId window() { return static_cast<WindowId>(pick(18)); }  // 0 and 17 are unknown
  // Next to shown and hidden Spaces, the list has the fullscreen strip (12), the two strips
  // without a usable display (30 and 40) and a Space that has no strip (99), so random places
  // reach the refusals too.
  SpaceId space() {
    constexpr SpaceId spaces[] = {10, 11, 12, 20, 21, 30, 40, 99};
    return spaces[pick(std::size(spaces))];
  }
  double ratio() {
    constexpr double ratios[] = {0.0, -1.0, kNaN, kInf, 0.5, 2.0, 1e9, 1e-300, 0.33};
    return ratios[pick(std::size(ratios))];
  }
  Frame frame() {
    // Only 100 is a usable width or height here, as the others are not positive or far too large.
    // One size pair in 25 can therefore pass, and the rest exercise the refusals and the extremes.
    constexpr std::int32_t values[] = {0, -5, 100, std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()};
    auto v = [&] { return values[pick(std::size(values))]; };
    return {v(), v(), v(), v()};
  }
  std::mt19937 rng_;
};

TEST(LayoutOps, RandomBatchesKeepEveryStripWholeAndAnswerEveryOperation) {
  for (std::uint32_t seed : {1U, 2U, 3U, 4U}) {
    SCOPED_TRACE(seed);
    Desk t;
    RandomBatches random(seed);
    t.frame();
    for (int run = 0; run < 40; ++run) {
      std::vector<std::pair<ReplyReceiver, std::size_t>> answers;
      const std::size_t batches = 1 + random.pick(3);
      for (std::size_t b = 0; b < batches; ++b) {
        std::vector<LayoutOp> ops;
        const std::size_t n = random.pick(6);
        for (std::size_t i = 0; i < n; ++i) ops.push_back(random.op());
        // About a quarter of the batches go out without a reply channel, mixed into the same run
        // as answered ones. Only the latter can be checked for one outcome per operation, refused
        // ones included.
        if (random.pick(4) == 0) {
          t.layout_command(ops);
        } else {
          answers.emplace_back(t.apply(ops), n);
        }
      }
      t.frame();
      for (auto& [receiver, n] : answers) EXPECT_EQ(outcomes(receiver).size(), n);
      // The set spans all strips of one run, so it catches a window that a move left behind in its
      // old strip. It does not ask that every window be in some strip: window 11 starts in none.
      std::set<ecs::Entity> seen;
      for (ecs::Entity s : t.strips) {
        const LayoutStrip& strip = t.strip(s);
        EXPECT_EQ(layout_test::invariant_violation(strip), "") << layout_test::show(strip);
        for (ecs::Entity w : strip.all_windows()) EXPECT_TRUE(seen.insert(w).second) << "a window in two strips";
      }
      t.frame();
    }
    t.settle();
  }
}

}  // namespace layout_ops_test
}  // namespace
