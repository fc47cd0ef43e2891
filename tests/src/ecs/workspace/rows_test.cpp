// Switching rows, moving windows between rows, showing a row and parking its siblings, and the
// label of a switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "log/log.h"
#include "src/commands/handler_frame.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/focus.h"
#include "tests/src/ecs/workspace/workspace_world.h"

namespace {
namespace rows_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Log target under which the choice of a centred window is expected.
constexpr std::string_view kTarget = "lumvik::ecs::workspace";

Direction north() { return Direction{Direction::North{}}; }
Direction south() { return Direction{Direction::South{}}; }

// Adds the command inbox and the two systems that read window commands to the workspace world.
// Tests post a command, run one of the systems by hand and look at the rows or markers it leaves.
class Rows : public workspace_test::WorkspaceWorld {
 protected:
  void SetUp() override {
    WorkspaceWorld::SetUp();
    world.init_resource<commands::CommandInbox>();
  }
  // Only queues the operation; nothing changes until switcher or mover is run.
  void command(Operation operation) {
    world.resource_mut<commands::CommandInbox>().post(Command{Command::Window{std::move(operation)}});
  }
  // The row of kSpace with that number, if exactly one has it.
  std::optional<ecs::Entity> numbered(std::uint32_t index) {
    std::optional<ecs::Entity> found;
    for (const ecs::Entity e : rows_of(kSpace)) {
      if (layout(e).virtual_index != index) continue;
      // Two rows with the same number give no result, so a test that asserts on the result also
      // fails on a duplicate.
      if (found) return std::nullopt;
      found = e;
    }
    return found;
  }
  // Searches the whole world, not just kSpace, and gives a row only if exactly one is active. A
  // switch that left the old row active as well would therefore yield nothing.
  std::optional<ecs::Entity> active_row() {
    auto rows = world.query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>().entities();
    if (rows.size() != 1) return std::nullopt;
    return rows.front();
  }

  std::unique_ptr<ecs::System> switcher = ecs::make_system(ecs::sys<switch_virtual_workspace_bind>);
  std::unique_ptr<ecs::System> mover = ecs::make_system(ecs::sys<move_virtual_workspace_bind>);
};

// ---- switching ----------------------------------------------------------------------------

struct SwitchCase {
  const char* name;
  std::vector<std::uint32_t> others;  // rows besides the active row 0
  Operation operation;
  std::string options;
  // Tiles window 1 into row 0 before the command; going south past the end depends on it.
  bool active_has_window;
  std::optional<std::uint32_t> expected;  // the active row's number afterwards; none: unchanged
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name when a case
// fails, rather than the bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

const std::string kAutomatic = "[options]\ncreate_virtual_workspace_automatically = true\n";
// Adding one to this number would wrap round to 0, the number of the row that is already active.
constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();

class Switching : public Rows, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switching, PicksOrCreatesItsRow) {
  const SwitchCase& c = GetParam();
  use_config(c.options);
  if (c.active_has_window) tile(1);
  for (const std::uint32_t index : c.others) row(kSpace, index);
  // Counted after the setup rows exist, so a difference can only come from the command.
  const std::size_t before = rows_of(kSpace).size();
  command(c.operation);
  switcher->run(world);
  const auto now = active_row();
  ASSERT_TRUE(now);
  if (!c.expected) {
    // An unchanged result needs both checks: the same row is active, and no row was created on the
    // side.
    EXPECT_EQ(*now, strip);
    EXPECT_EQ(rows_of(kSpace).size(), before);
  } else {
    EXPECT_EQ(layout(*now).virtual_index, *c.expected);
    EXPECT_TRUE(selected(*now));
    // Holds for the whole table because no case expects row 0, which is strip; the selection must
    // have moved away from it.
    EXPECT_FALSE(selected(strip));
  }
}

// Row numbers run from 0 to kMaxVirtualRows - 1. Adding goes one past the largest number and does
// not fill gaps: rows 0, 1 and 7 give 8. South takes the next existing row, so from 0 with only
// row 3 below it lands on 3. Past the last row it creates one only if the option is on and the
// active row has a window; the three cases at the end of the range differ in just those two
// conditions.
INSTANTIATE_TEST_SUITE_P(
    Table, Switching,
    ::testing::Values(
        SwitchCase{"add after the largest", {1, 7}, Operation{Operation::VirtualAdd{}}, "", false, 8},
        SwitchCase{"add never wraps", {kLargest}, Operation{Operation::VirtualAdd{}}, "", false, std::nullopt},
        SwitchCase{"add stops at the last row", {kMaxVirtualRows - 1}, Operation{Operation::VirtualAdd{}}, "", false,
                   std::nullopt},
        SwitchCase{"the last row a Space can have", {1}, Operation{Operation::VirtualNumber{kMaxVirtualRows - 1}}, "",
                   false, kMaxVirtualRows - 1},
        SwitchCase{"a number past the last row is refused", {1}, Operation{Operation::VirtualNumber{kMaxVirtualRows}},
                   "", false, std::nullopt},
        SwitchCase{"the largest number is refused", {1}, Operation{Operation::VirtualNumber{kLargest}}, "", false,
                   std::nullopt},
        SwitchCase{"a missing number is created", {1}, Operation{Operation::VirtualNumber{4}}, "", false, 4},
        SwitchCase{"an existing number", {1, 4}, Operation{Operation::VirtualNumber{4}}, "", false, 4},
        SwitchCase{"north on the first row", {1}, Operation{Operation::Virtual{north()}}, "", false, std::nullopt},
        SwitchCase{"nth", {1}, Operation{Operation::Virtual{Direction{Direction::Nth{1}}}}, "", false, std::nullopt},
        SwitchCase{"south to the next row", {3}, Operation{Operation::Virtual{south()}}, "", false, 3},
        SwitchCase{"last", {1, 2}, Operation{Operation::Virtual{Direction{Direction::Last{}}}}, "", false, 2},
        SwitchCase{"south past the end, option off", {}, Operation{Operation::Virtual{south()}}, "", true,
                   std::nullopt},
        SwitchCase{"south past the end, empty row", {}, Operation{Operation::Virtual{south()}}, kAutomatic, false,
                   std::nullopt},
        SwitchCase{"south past the end creates", {}, Operation{Operation::Virtual{south()}}, kAutomatic, true, 1},
        SwitchCase{"east of focus_or_virtual", {1}, Operation{Operation::FocusOrVirtual{Direction{Direction::East{}}}},
                   "", false, std::nullopt}));

// A run carries out one switch and leaves the other command for the next run: row 0 to 1, then 1
// to 2. Handling both at once would skip the state with row 1 active.
TEST_F(Rows, TwoSwitchesInOneFrameTakeTwoFrames) {
  const ecs::Entity one = row(kSpace, 1);
  const ecs::Entity two = row(kSpace, 2);
  command(Operation{Operation::Virtual{south()}});
  command(Operation{Operation::Virtual{south()}});
  switcher->run(world);
  EXPECT_EQ(active_row(), one);
  switcher->run(world);
  EXPECT_EQ(active_row(), two);
}

TEST_F(Rows, FocusOrVirtualMovesInsideAStackFirst) {
  const ecs::Entity top = tile(1);
  const ecs::Entity bottom = tile(2);
  // Puts bottom into the column of the window before it, so that there is a window south of top
  // within the same column.
  ASSERT_TRUE(world.get_mut<LayoutStrip>(strip)->stack(bottom));
  const ecs::Entity next = row(kSpace, 1);
  world.insert(top, FocusedMarker{});
  command(Operation{Operation::FocusOrVirtual{south()}});
  switcher->run(world);
  EXPECT_EQ(active_row(), strip);
  EXPECT_TRUE(world.has<FocusedMarker>(bottom));
  EXPECT_TRUE(world.has<ReshuffleAroundMarker>(bottom));

  // With the marker gone from top, bottom alone is focused. Nothing lies below it in the stack, so
  // the same command now goes on to the next row.
  world.remove<FocusedMarker>(top);
  command(Operation{Operation::FocusOrVirtual{south()}});
  switcher->run(world);
  EXPECT_EQ(active_row(), next);
}

// ---- moving -------------------------------------------------------------------------------

struct MoveCase {
  const char* name;
  std::vector<std::uint32_t> others;
  // Number of single-window columns in row 0; the first of them has the focus.
  std::size_t columns;
  Operation operation;
  std::string options;
  // The row number expected on the marker; none means that no marker is placed.
  std::optional<std::uint32_t> target;
};
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class MoveCommands : public Rows, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveCommands, MarkTheFocusedWindowWithItsTargetRow) {
  const MoveCase& c = GetParam();
  use_config(c.options);
  const ecs::Entity focus = tile(1);
  // The focused window already makes one column, so the loop starts at 1 and uses window ids from
  // 2 upwards.
  for (std::size_t i = 1; i < c.columns; ++i) tile(static_cast<WindowId>(1 + i));
  world.insert(focus, FocusedMarker{});
  for (const std::uint32_t index : c.others) row(kSpace, index);
  command(c.operation);
  mover->run(world);
  // The mover only records the target row on the window. The move itself is the work of
  // apply_virtual_moves, which the later tests run on markers they set themselves.
  const VirtualMoveMarker* marker = world.get<VirtualMoveMarker>(focus);
  if (!c.target) {
    EXPECT_EQ(marker, nullptr);
  } else {
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->row, *c.target);
  }
}

// With rows 0 and 3, south depends on the option: off, it targets 0 + 1 = 1, though that row does
// not exist yet; on, it targets the next existing row, 3. A lone column is not moved south, and a
// target equal to the current row leaves no marker. A number may name a missing row, such as 6, as
// long as it is below kMaxVirtualRows.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveCommands,
    ::testing::Values(
        MoveCase{"south, option off, rows 0 and 3", {3}, 2,
                 Operation{Operation::VirtualMove{south(), MoveFocus::Follow}}, "", 1},
        MoveCase{"south, option on, rows 0 and 3", {3}, 2,
                 Operation{Operation::VirtualMove{south(), MoveFocus::Follow}}, kAutomatic, 3},
        MoveCase{"south from one column", {3}, 1, Operation{Operation::VirtualMove{south(), MoveFocus::Follow}}, "",
                 std::nullopt},
        MoveCase{"north from the first row", {1}, 2, Operation{Operation::VirtualMove{north(), MoveFocus::Follow}},
                 "", std::nullopt},
        MoveCase{"the current number", {1}, 2, Operation{Operation::VirtualMoveNumber{0, MoveFocus::Stay}}, "",
                 std::nullopt},
        MoveCase{"first on the first row", {1}, 2,
                 Operation{Operation::VirtualMove{Direction{Direction::First{}}, MoveFocus::Follow}}, "",
                 std::nullopt},
        MoveCase{"a number", {1}, 2, Operation{Operation::VirtualMoveNumber{6, MoveFocus::Stay}}, "", 6},
        MoveCase{"a number past the last row", {1}, 2,
                 Operation{Operation::VirtualMoveNumber{kMaxVirtualRows, MoveFocus::Stay}}, "", std::nullopt}));

// A floating (or minimized) window is outside every row: moving it to a row would leave it
// both floating and tiled.
TEST_F(Rows, AWindowOutsideTheStripsIsNotMovedToARow) {
  // Two tiled columns and an existing row 1 rule out other grounds for refusing the move, so only
  // the window's unmanaged state can decide it.
  tile(1);
  tile(2);
  row(kSpace, 1);
  for (const Unmanaged kind : {Unmanaged::Floating, Unmanaged::Minimized}) {
    const ecs::Entity outside = window(9, {{100, 100}, {400, 400}});
    world.insert(outside, kind, FocusedMarker{});
    command(Operation{Operation::VirtualMoveNumber{1, MoveFocus::Follow}});
    mover->run(world);
    EXPECT_FALSE(world.has<VirtualMoveMarker>(outside));
    // The next round creates window 9 again and focuses it, so this one has to go first.
    world.despawn(outside);
  }
}

TEST_F(Rows, AMoveThatFollowsTakesTheFocusAlong) {
  const ecs::Entity a = tile(1, {{0, 25}, {800, 1080}});
  const ecs::Entity b = tile(2, {{800, 25}, {1600, 1080}});
  const ecs::Entity one = row(kSpace, 1);
  world.insert(a, FocusedMarker{}, VirtualMoveMarker{1, MoveFocus::Follow});
  run<apply_virtual_moves>();
  EXPECT_THAT(windows_of(one), ElementsAre(a));
  EXPECT_THAT(windows_of(strip), ElementsAre(b));
  EXPECT_TRUE(active(one));
  EXPECT_FALSE(world.has<VirtualMoveMarker>(a));
  EXPECT_TRUE(world.has<FocusedMarker>(a));
  // The row left behind is parked, and it remembers b as its focus because a is no longer in it.
  const auto* parked = world.get<PreviousStripPosition>(strip);
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(parked->focus, b);
}

TEST_F(Rows, AMoveThatStaysParksANewRowWithTheWindow) {
  const ecs::Entity a = tile(1, {{0, 25}, {800, 1080}});
  const ecs::Entity b = tile(2, {{800, 25}, {1600, 1080}});
  world.insert(a, FocusedMarker{}, VirtualMoveMarker{4, MoveFocus::Stay});
  run<apply_virtual_moves>();
  // Row 4 did not exist before, so finding it shows that the move created it.
  const auto four = numbered(4);
  ASSERT_TRUE(four);
  EXPECT_THAT(windows_of(*four), ElementsAre(a));
  // The new row is placed at the parking position at once, while the origin it will take when
  // shown, 0 and 25, is kept in PreviousStripPosition together with a as its focus.
  EXPECT_EQ(*world.get<Position>(*four), (Position{1910, 1070}));
  EXPECT_EQ(*world.get<PreviousStripPosition>(*four), (PreviousStripPosition{{0, 25}, a}));
  EXPECT_FALSE(active(*four) || selected(*four));
  EXPECT_TRUE(active(strip));
  // The focus cannot follow a into a row that is not shown, so it passes to the window that
  // remains.
  EXPECT_TRUE(world.has<FocusedMarker>(b));
}

TEST_F(Rows, ANativeTabGroupMovesWhole) {
  // Both windows are made with window() rather than tile(), because they share the one tab column
  // pushed below and must not get columns of their own.
  const ecs::Entity a = window(1);
  const ecs::Entity t = window(2);
  const ecs::Entity c = tile(3);
  world.get_mut<LayoutStrip>(strip)->columns.push_front(Column::tabs({a, t}));
  // Only a carries the marker; t has to come along because it shares the column.
  world.insert(a, FocusedMarker{}, VirtualMoveMarker{1, MoveFocus::Follow});
  run<apply_virtual_moves>();
  const auto one = numbered(1);
  ASSERT_TRUE(one);
  EXPECT_THAT(windows_of(*one), ElementsAre(a, t));
  EXPECT_TRUE(layout(*one).columns.front().is_tabs());
  EXPECT_THAT(windows_of(strip), ElementsAre(c));
}

TEST_F(Rows, AParkedTargetTakesTheWindowFirstAndShowsItWhereItStood) {
  // With this option the moved window lands before p and q.
  use_config("[options]\ninsert_windows_mid_strip = true\n");
  tile(1, {{0, 25}, {800, 1080}});
  const ecs::Entity w = tile(2, {{800, 25}, {1600, 1080}});
  const ecs::Entity p = window(3, {{1910, 1070}, {2510, 2125}});
  const ecs::Entity q = window(4, {{2510, 1070}, {3110, 2125}});
  // Sets q's place within the row by hand: p is 600 wide, from 1910 to 2510, so q starts at 600.
  world.get_mut<LayoutPosition>(q)->x = 600;
  const ecs::Entity one = row(kSpace, 1, {p, q});
  world.insert(one, PreviousStripPosition{{0, 25}, p});
  world.get_mut<Position>(one)->x = 1910;
  world.insert(w, FocusedMarker{}, VirtualMoveMarker{1, MoveFocus::Follow});
  run<apply_virtual_moves>();
  EXPECT_THAT(windows_of(one), ElementsAre(w, p, q));
  // The window w stood at x 800 on screen and is now first in its row, at offset 0. Moving the
  // saved origin from 0 to 800 makes the row appear with w at 800 + 0, where it was.
  EXPECT_EQ(world.get<PreviousStripPosition>(one)->origin.x, 800);
  EXPECT_EQ(world.get<PreviousStripPosition>(one)->focus, w);
  EXPECT_TRUE(active(one));
}

TEST_F(Rows, AStackShownAsTabsMovesWhole) {
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  const ecs::Entity c = tile(3);
  ASSERT_TRUE(world.get_mut<LayoutStrip>(strip)->stack(b));
  // The value true says that the column is now shown as tabs. It remains a stack underneath,
  // unlike a native tab group, and the check on the moved column relies on that difference.
  ASSERT_EQ(world.get_mut<LayoutStrip>(strip)->toggle_tabbed(a), std::optional<bool>(true));
  // The marker is on the second window of the stack, so a move that took only the marked window
  // would leave a behind.
  world.insert(b, FocusedMarker{}, VirtualMoveMarker{1, MoveFocus::Follow});
  run<apply_virtual_moves>();
  const auto one = numbered(1);
  ASSERT_TRUE(one);
  EXPECT_THAT(windows_of(*one), ElementsAre(a, b));
  EXPECT_TRUE(layout(*one).columns.front().is_stack());
  EXPECT_THAT(windows_of(strip), ElementsAre(c));
}

// A window left of the focused one leaves with stay: the source row shifts right by its width
// only with auto_center, or while it is scrolled left of the usable area.
struct StayCase {
  const char* options;
  // The scroll position of the source row before the move; both windows are laid out from it.
  std::int32_t strip_x;
  std::int32_t expected_x;
};
void PrintTo(const StayCase& c, std::ostream* out) { *out << c.options << " at " << c.strip_x; }

class Staying : public Rows, public ::testing::WithParamInterface<StayCase> {};

TEST_P(Staying, KeepsTheFocusedWindowInPlace) {
  const StayCase& c = GetParam();
  use_config(c.options);
  world.get_mut<Position>(strip)->x = c.strip_x;
  const ecs::Entity left = tile(1, {{c.strip_x, 25}, {c.strip_x + 800, 1080}});
  const ecs::Entity focus = tile(2, {{c.strip_x + 800, 25}, {c.strip_x + 1600, 1080}});
  // The focused window starts 800 into the row, right behind the one that is about to leave.
  world.get_mut<LayoutPosition>(focus)->x = 800;
  world.insert(focus, FocusedMarker{});
  // The marker goes on the unfocused window here, so the focus has no reason to change.
  world.insert(left, VirtualMoveMarker{1, MoveFocus::Stay});
  run<apply_virtual_moves>();
  EXPECT_EQ(world.get<Position>(strip)->x, c.expected_x);
  EXPECT_TRUE(world.has<FocusedMarker>(focus));
}

// The departing window is 800 wide. At 0 without the option the row stays; at -1300 it moves to
// -1300 + 800 = -500, which is where the focused window already was on screen (-1300 + 800). With
// auto_center even the unscrolled row shifts, from 0 to 800.
INSTANTIATE_TEST_SUITE_P(Table, Staying,
                         ::testing::Values(StayCase{"", 0, 0}, StayCase{"", -1300, -500},
                                           StayCase{"[options]\nauto_center = true\n", 0, 800}));

// ---- showing ------------------------------------------------------------------------------

class Showing : public workspace_test::WorkspaceWorld {
 protected:
  // Prepares two rows: strip, active and scrolled to -40 with a and b, and one, parked with c and
  // a saved origin of -200. The differing offsets make it visible which row's position was saved
  // or restored.
  void SetUp() override {
    WorkspaceWorld::SetUp();
    // The observers copy each request as it is triggered, so they have to be in place before a row
    // is activated.
    world.add_observer([this](ecs::Trigger<RaiseFloatingRequest> trigger) { raised.push_back(trigger.event()); });
    world.add_observer([this](ecs::Trigger<FocusRequest> trigger) { requests.push_back(trigger.event()); });
    a = tile(1, {{0, 25}, {800, 1080}});
    b = tile(2, {{800, 25}, {1600, 1080}});
    world.get_mut<LayoutPosition>(b)->x = 800;
    world.get_mut<Position>(strip)->x = -40;
    c = window(3);
    one = row(kSpace, 1, {c});
    world.insert(one, PreviousStripPosition{{-200, 25}, c});
    world.get_mut<Position>(one)->x = 1910;
  }
  // Marks the row as active and runs the system that shows it, without going through a command.
  void activate_one() {
    world.insert(one, ActiveWorkspaceMarker{});
    run<show_active_workspace>();
  }
  std::vector<RaiseFloatingRequest> raised;
  std::vector<FocusRequest> requests;
  ecs::Entity a, b, c, one;
};

TEST_F(Showing, TheSiblingIsParkedAndTheShownRowRestoresItsFocus) {
  world.insert(a, FocusedMarker{});
  activate_one();
  EXPECT_EQ(*world.get<Position>(strip), (Position{1910, 1070}));
  // The scroll offset of -40 and the focused window are saved when the row is parked, so that
  // showing it again can bring back both.
  EXPECT_EQ(*world.get<PreviousStripPosition>(strip), (PreviousStripPosition{{-40, 25}, a}));
  EXPECT_EQ(*world.get<Position>(one), (Position{-200, 25}));
  // The saved position is used up by showing the row. Its presence marks a row as parked, so it
  // must not stay on the visible one.
  EXPECT_FALSE(world.has<PreviousStripPosition>(one));
  EXPECT_TRUE(world.has<FocusedMarker>(c));
  EXPECT_THAT(raised, ElementsAre(RaiseFloatingRequest{c, true}));
  EXPECT_THAT(requests, ElementsAre(FocusRequest{c, false}));
  // The restored focus is also kept on an entity of its own, whose Timeout of 2 seconds limits how
  // long it lasts.
  auto restoring = world.query<const RestoreFocusMarker&, const Timeout&>();
  ASSERT_EQ(restoring.count(), 1u);
  for (auto [marker, timeout] : restoring) {
    EXPECT_EQ(marker.window, c);
    EXPECT_EQ(timeout.timer.duration(), ecs::Duration::seconds(2));
  }
  // The request to snap the shown row is bounded in the same way, by half a second.
  auto snaps = world.query<const SnapStripMarker&, const Timeout&>();
  ASSERT_EQ(snaps.count(), 1u);
  for (auto [marker, timeout] : snaps) {
    EXPECT_EQ(marker.strip, one);
    EXPECT_EQ(timeout.timer.duration(), ecs::Duration::from_secs_f64(0.5));
  }
}

TEST_F(Showing, WithoutAFocusTheCentredHeadIsRemembered) {
  logging::Capture capture;
  activate_one();
  // No window has FocusedMarker in this test, so the row being parked picks b, the window it finds
  // in the centre, and logs that choice.
  EXPECT_EQ(world.get<PreviousStripPosition>(strip)->focus, b);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, fmt::format("No previous focus, taking centered one Some({}).", b)));
}

TEST_F(Showing, WithAnimationsBothMovesAreAnimated) {
  use_config("[options]\nvirtual_workspace_animations = true\n");
  activate_one();
  // The targets are the same as without animations, but they are handed over as RepositionMarker.
  // No snap request is made in this mode.
  EXPECT_EQ(*world.get<RepositionMarker>(strip), (RepositionMarker{1910, 1070}));
  EXPECT_EQ(*world.get<RepositionMarker>(one), (RepositionMarker{-200, 25}));
  EXPECT_EQ(world.query<const SnapStripMarker&>().count(), 0u);
}

// ---- the label ------------------------------------------------------------------------------

TEST(WorkspaceLabel, NamesTheDesktopAndTheRow) {
  // The first two arguments are the zero-based row and the number of rows, so the shown row is one
  // higher: 1 becomes 2. The third to fifth give the number of desktops, whether this one has a
  // number, and that number.
  EXPECT_EQ(workspace_label(0, 1, 1, true, 1, false), "1");
  EXPECT_EQ(workspace_label(1, 3, 0, false, 0, false), "2");
  // With a single row and several desktops the desktop alone is named. Once there are several rows
  // as well, the label joins both, desktop first: desktop 2 with row index 0 gives 2 and then 1.
  EXPECT_EQ(workspace_label(0, 1, 3, true, 2, false), "Desktop 2");
  EXPECT_EQ(workspace_label(1, 2, 3, true, 2, false), "2 \u00b7 2");
  EXPECT_EQ(workspace_label(0, 2, 3, true, 2, false), "2 \u00b7 1");
  // The last argument marks a fullscreen space, which has no desktop number to show.
  EXPECT_EQ(workspace_label(0, 1, 3, false, 0, true), "Fullscreen");
  EXPECT_EQ(workspace_label(2, 3, 2, false, 0, false), "3");
}

class Label : public workspace_test::WorkspaceWorld {
 protected:
  void flash() {
    label->run(world);
  }
  // Collects the texts of all messages in the world. These tests run no timer system, so messages
  // stay, and a quiet run shows as an unchanged count.
  std::vector<std::string> flashes() {
    std::vector<std::string> texts;
    for (const FlashMessage& message : world.query<const FlashMessage&>()) texts.push_back(message.text);
    return texts;
  }
  // One instance serves the whole test, since the first activation is treated differently from
  // those in later runs.
  std::unique_ptr<ecs::System> label = ecs::make_system(ecs::sys<flash_virtual_workspace_label>);
};

TEST_F(Label, TheFirstActivationIsQuietAndTheNextOnesFlash) {
  DesktopCensus census;
  manager::spaces::CensusSpace first;
  first.space_id = kSpace;
  first.display_id = 1;
  first.number = 1;
  manager::spaces::CensusSpace second = first;
  second.space_id = 200;
  second.number = 2;
  // One display with two numbered desktops, showing kSpace. Together with the second row added
  // below, this makes the label contain both parts.
  census.displays.push_back({1, "Main", kSpace, {first, second}});
  world.insert_resource(census);
  const ecs::Entity one = row(kSpace, 1);
  // The row that is active from the setup counts as the first activation and stays quiet.
  flash();
  EXPECT_THAT(flashes(), IsEmpty());
  world.insert(one, ActiveWorkspaceMarker{});
  flash();
  // Desktop number 1, then row index 1 shown as 2.
  EXPECT_THAT(flashes(), ElementsAre("1 \u00b7 2"));

  const ecs::Entity restored = row(200, 0);
  // RestoredActivation goes in with the active marker, so the next run sees both. It suppresses
  // the label for this one activation and is then removed.
  world.insert(restored, ActiveWorkspaceMarker{}, RestoredActivation{});
  flash();
  EXPECT_THAT(flashes(), SizeIs(1));
  EXPECT_FALSE(world.has<RestoredActivation>(restored));

  // With the popup turned off, going back to strip is a real switch but adds no message to the one
  // already there.
  use_config("[decorations]\nworkspace_popup_status = false\n");
  world.insert(strip, ActiveWorkspaceMarker{});
  flash();
  EXPECT_THAT(flashes(), SizeIs(1));
}

}  // namespace rows_test
}  // namespace
