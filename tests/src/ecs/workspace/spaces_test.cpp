// The active and selected markers, native Spaces made current, created and destroyed, and
// orphaned rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/desktop/census.h"
#include "tests/src/ecs/workspace/workspace_world.h"

namespace {
namespace spaces_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Drives the workspace handlers one at a time over a fake window manager and checks the rows,
// markers and log lines they leave. A test first shapes `wm` and the world, then queues events
// with `send`, runs a handler through `run` and looks rows up by Space id. Creation, change and
// destruction have separate handlers, so the order of the runs stands for the order in which the
// events are handled. The marker rules need no run, because the fixture's observers apply them at
// the moment a marker is inserted.
constexpr std::string_view kTarget = "lumvik::ecs::workspace";

class Spaces : public workspace_test::WorkspaceWorld {};

// `kind` keeps its default value unless `fullscreen` is passed, so a plain call describes an
// ordinary Space.
manager::spaces::CensusSpace census_space(std::uint64_t id, DisplayId display, std::optional<std::uint32_t> number,
                                          bool fullscreen = false) {
  manager::spaces::CensusSpace space;
  space.space_id = id;
  space.display_id = display;
  space.number = number;
  if (fullscreen) space.kind.value = manager::spaces::SpaceKind::Fullscreen{};
  return space;
}

TEST_F(Spaces, TheActiveMarkerIsSingleAndTheSelectedOneSinglePerSpace) {
  const ecs::Entity b = row(kSpace, 1);
  // Inserting the active marker alone is enough: the observers add the selected marker to `b`.
  // They also take both markers off `strip`, since the two rows share Space 100.
  world.insert(b, ActiveWorkspaceMarker{});
  EXPECT_TRUE(active(b) && selected(b));
  EXPECT_FALSE(active(strip) || selected(strip));

  // A row of another Space becoming active leaves the first Space's row selected.
  const ecs::Entity other = row(200, 0);
  world.insert(other, ActiveWorkspaceMarker{});
  EXPECT_TRUE(active(other) && selected(other));
  EXPECT_FALSE(active(b));
  EXPECT_TRUE(selected(b));

  // Two selections in one Space: the later one stays.
  const ecs::Entity second = row(200, 1);
  world.insert(second, SelectedVirtualMarker{});
  EXPECT_TRUE(selected(second));
  EXPECT_FALSE(selected(other));
  // Selecting `second` took the selected marker from `other` but not its active marker. Selection
  // therefore does not move activity, and for the moment the active row and the selected row of
  // Space 200 are different entities.
  EXPECT_TRUE(active(other));

  // An entity that is no strip changes nothing else.
  const ecs::Entity plain = world.spawn(SelectedVirtualMarker{});
  EXPECT_TRUE(selected(plain) && selected(second) && selected(b));
}

TEST_F(Spaces, ASpaceCreatedTwiceGetsOneRowOnTheDisplayThatOwnsIt) {
  logging::Capture capture;
  const ecs::Entity second = second_display(300);
  // Index 1 is the second display, because the fixture has already pushed its own at index 0.
  // Listing Space 9 there is what makes its row a child of `second`, although the other display is
  // the active one.
  wm->displays[1].space_ids.push_back(9);
  send(Event{Event::SpaceCreated{9}});
  // The repeat is queued before the handler has run, so a single pass meets both events and must
  // recognise the second without help from an earlier run.
  send(Event{Event::SpaceCreated{9}});
  send(Event{Event::SpaceCreated{77}});  // listed nowhere: the active display takes it
  run<workspace_created_handler>();

  const auto nine = rows_of(9);
  ASSERT_THAT(nine, SizeIs(1));
  EXPECT_EQ(layout(nine[0]).virtual_index, 0u);
  EXPECT_TRUE(selected(nine[0]));
  EXPECT_EQ(world.get<ecs::ChildOf>(nine[0])->parent, second);
  // The row starts at the top left of its display's usable area: x is the display's left edge,
  // 1920, and y is its top, 0, plus the menu bar's 25.
  EXPECT_EQ(*world.get<Position>(nine[0]), (Position{1920, 25}));
  std::size_t repeats = 0;
  // Each comparison adds 0 or 1, so the sum is the number of matching lines. Exactly one means
  // that the first creation of Space 9 was silent and the repeat was reported.
  for (const auto& message : capture.messages(logging::Level::debug)) repeats += message == "Workspace 9 already exists";
  EXPECT_EQ(repeats, 1u);

  const auto unknown = rows_of(77);
  ASSERT_THAT(unknown, SizeIs(1));
  EXPECT_EQ(world.get<ecs::ChildOf>(unknown[0])->parent, display_entity);
}

TEST_F(Spaces, TheCensusPlacesANewSpaceBeforeTheWindowManagerDoes) {
  const ecs::Entity second = second_display(300);
  DesktopCensus census;
  // The window manager's own lists do not mention Space 12. Without the census the row would go to
  // the active display, as Space 77 does in the test above, so finding it under `second` shows
  // that the census was consulted.
  census.displays.push_back({2, "Main", 300, {census_space(300, 2, 1), census_space(12, 2, 2)}});
  world.insert_resource(census);
  send(Event{Event::SpaceCreated{12}});
  run<workspace_created_handler>();
  ASSERT_THAT(rows_of(12), SizeIs(1));
  EXPECT_EQ(world.get<ecs::ChildOf>(rows_of(12)[0])->parent, second);
}

// A Space whose current change was handled before its creation, when it had no row yet: its
// row starts active when the active display shows it, and only selected when the Space is not
// shown or is shown on another display.
TEST_F(Spaces, ASpaceAlreadyShownWhenItsCreationIsHandledStartsActive) {
  const ecs::Entity second = second_display(300);
  // Display 1 now lists 100, 9 and 11 but still shows 100, so 9 is a Space that is not shown.
  // Space 12 is shown, but by display 2, which is not the active one. Space 11 becomes current
  // further down.
  wm->displays[0].space_ids.insert(wm->displays[0].space_ids.end(), {9, 11});
  wm->displays[1].space_ids.push_back(12);
  wm->current_spaces[2] = 12;
  send(Event{Event::SpaceCreated{9}});
  send(Event{Event::SpaceCreated{12}});
  run<workspace_created_handler>();
  ASSERT_THAT(rows_of(9), SizeIs(1));
  ASSERT_THAT(rows_of(12), SizeIs(1));
  EXPECT_TRUE(selected(rows_of(9)[0]) && selected(rows_of(12)[0]));
  EXPECT_FALSE(active(rows_of(9)[0]) || active(rows_of(12)[0]));
  EXPECT_EQ(world.get<ecs::ChildOf>(rows_of(12)[0])->parent, second);
  EXPECT_TRUE(active(strip));

  wm->current_spaces[1] = 11;
  // The change is handled before the creation. With no row for Space 11 the change handler has
  // nothing to activate: it leaves `strip` active and makes no row. The creation handler later has
  // to learn from `current_spaces` that 11 is already shown.
  send(Event{Event::SpaceCurrentChanged{11}});
  run<workspace_change_handler>();
  EXPECT_TRUE(active(strip));
  EXPECT_THAT(rows_of(11), IsEmpty());
  send(Event{Event::SpaceCreated{11}});
  run<workspace_created_handler>();
  ASSERT_THAT(rows_of(11), SizeIs(1));
  EXPECT_TRUE(active(rows_of(11)[0]) && selected(rows_of(11)[0]));
  EXPECT_FALSE(active(strip));
  // `strip` belongs to Space 100 and the new row to Space 11. Selection is kept per Space, so
  // `strip` loses the active marker and keeps the selected one.
  EXPECT_TRUE(selected(strip));
}

TEST_F(Spaces, AFullscreenWindowReturnsToItsFormerColumn) {
  struct Case {
    std::size_t columns_left;
    std::size_t expected_index;
  };
  // The marker below records column 2 as the window's former place. With five columns left the
  // window goes back to index 2. With one column left, index 2 lies past the end, so the window
  // goes to the end, index 1.
  for (const Case c : {Case{5, 2}, Case{1, 1}}) {
    SCOPED_TRACE(c.columns_left);
    // Both cases share one world, so the columns left by the first have to go before the second
    // counts its own.
    world.get_mut<LayoutStrip>(strip)->columns.clear();
    for (std::size_t i = 0; i < c.columns_left; ++i) tile(static_cast<WindowId>(10 + i));
    const ecs::Entity b = window(2);
    LayoutStrip fullscreen;
    fullscreen.id = 500;
    fullscreen.columns.push_back(Column::fullscreen(b));
    const ecs::Entity row500 = world.spawn(fullscreen, Position{0, 25}, ecs::ChildOf{display_entity},
                                           NativeFullscreenMarker{strip, kSpace, 2});
    send(Event{Event::SpaceDestroyed{500}});
    run<workspace_destroyed_handler>();
    // The two updates age the handled event out of the queue, so the next case's run does not read
    // it again.
    world.update_messages();
    world.update_messages();
    EXPECT_FALSE(world.contains(row500));
    // 99 is no expected index, so a window missing from the row fails the comparison instead of
    // reading an empty optional.
    EXPECT_EQ(layout(strip).index_of(b).value_or(99), c.expected_index);
    EXPECT_TRUE(world.has<ReshuffleAroundMarker>(b));
  }
}

TEST_F(Spaces, TheWindowsOfADestroyedDesktopJoinTheRowItsDisplayShows) {
  logging::Capture capture;
  const ecs::Entity x = tile(1);
  const ecs::Entity y = window(2);
  const ecs::Entity z = window(3);
  const ecs::Entity gone = row(200, 0, {y});
  world.get_mut<LayoutStrip>(gone)->append(z);
  const ecs::Entity empty = row(200, 1);
  wm->displays[0].space_ids.push_back(200);
  // Seeds a focus entry for the Space about to go. The handler has to erase it together with the
  // rows, or the history would keep an entry for a Space that no longer exists.
  world.resource_mut<FocusHistory>().spaces[200].managed = y;

  send(Event{Event::SpaceDestroyed{200}});
  run<workspace_destroyed_handler>();

  EXPECT_FALSE(world.contains(gone));
  EXPECT_FALSE(world.contains(empty));
  // `x` was there already; `y` and `z` follow it in the order they had in the destroyed row.
  EXPECT_THAT(windows_of(strip), ElementsAre(x, y, z));
  EXPECT_FALSE(world.resource<FocusHistory>().spaces.contains(200));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, fmt::format("Workspace destroyed 200 {}", gone)));
}

TEST_F(Spaces, ARowWhoseDisplayWentAwayWithItsSpaceIsKept) {
  logging::Capture capture;
  const ecs::Entity other = second_display(300);
  // The window manager stops listing display 2 while its entity stays in the world, so the rows
  // below still have a parent. The windows are then not merged into `strip` as in the test above:
  // a row with windows survives and an empty one is removed.
  wm->displays.pop_back();  // unplugged: no longer present
  const ecs::Entity kept = row(300, 0, {window(5)}, other);
  const ecs::Entity empty = row(300, 1, {}, other);
  send(Event{Event::SpaceDestroyed{300}});
  run<workspace_destroyed_handler>();
  EXPECT_TRUE(world.contains(kept));
  EXPECT_THAT(windows_of(kept), SizeIs(1));
  EXPECT_FALSE(world.contains(empty));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget,
                               "Workspace destroyed 300 with its display; keeping its windows"));
}

TEST_F(Spaces, ANativeFullscreenSpaceGetsARowOfItsOwn) {
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  const ecs::Entity c = tile(3);
  world.insert(b, FocusedMarker{});
  wm->current_spaces[1] = 500;
  wm->fullscreen_displays.insert(1);
  wm->space_windows[500] = {2};
  // No creation event is sent for Space 500. Unlike an ordinary Space without a row, a fullscreen
  // one gets its row from the change handler itself, built from the window listed in
  // `space_windows`.
  send(Event{Event::SpaceCurrentChanged{500}});
  run<workspace_change_handler>();

  const auto rows = rows_of(500);
  ASSERT_THAT(rows, SizeIs(1));
  const ecs::Entity full = rows[0];
  EXPECT_TRUE(active(full) && selected(full));
  EXPECT_FALSE(active(strip));
  EXPECT_TRUE(layout(full).is_fullscreen());
  EXPECT_THAT(windows_of(full), ElementsAre(b));
  EXPECT_EQ(layout(full).virtual_index, 0u);
  // The marker keeps the way back: the row the window left, that row's Space and the column index.
  // `b` was the middle of `a`, `b`, `c`, hence 1. The destroyed handler uses such a marker to put
  // the window back.
  EXPECT_EQ(*world.get<NativeFullscreenMarker>(full), (NativeFullscreenMarker{strip, kSpace, 1}));
  EXPECT_EQ(*world.get<Position>(full), (Position{0, 25}));
  EXPECT_THAT(windows_of(strip), ElementsAre(a, c));
}

TEST_F(Spaces, OnAnotherDisplayTheFullscreenRowIsOnlySelected) {
  const ecs::Entity other = second_display(300);
  const ecs::Entity w = window(4);
  const ecs::Entity home = row(300, 0, {w}, other);
  world.insert(home, SelectedVirtualMarker{});
  wm->current_spaces[2] = 600;
  wm->fullscreen_displays.insert(2);
  wm->space_windows[600] = {4};
  // This event carries no Space id, so the handler has to find 600 from what the displays
  // currently show, including display 2, which is not active.
  send(Event{Event::SpaceChanged{}});
  run<workspace_change_handler>();
  const auto rows = rows_of(600);
  ASSERT_THAT(rows, SizeIs(1));
  EXPECT_TRUE(selected(rows[0]));
  EXPECT_FALSE(active(rows[0]));
  EXPECT_TRUE(active(strip));
  EXPECT_EQ(*world.get<Position>(rows[0]), (Position{1920, 25}));
}

TEST_F(Spaces, TheShownSpacesRowsAreChosenLowestFirst) {
  logging::Capture capture;
  // Row 2 is spawned before row 0 and neither is selected, so picking the first row found would
  // give the wrong one. The lowest number decides.
  const ecs::Entity two = row(200, 2);
  const ecs::Entity zero = row(200, 0);
  wm->current_spaces[1] = 200;
  send(Event{Event::SpaceChanged{}});
  send(Event{Event::SpaceCurrentChanged{200}});  // the same change: handled once
  run<workspace_change_handler>();
  EXPECT_TRUE(active(zero));
  EXPECT_FALSE(active(two) || active(strip));
  // The line for the second event must be missing: the first had already brought Space 200 to the
  // front within the same run.
  EXPECT_FALSE(capture.contains(logging::Level::debug, kTarget, "space current changed: 200"));

  world.update_messages();
  world.update_messages();
  capture.clear();
  send(Event{Event::SpaceCurrentChanged{200}});
  run<workspace_change_handler>();
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Workspace id 200 already active"));
}

TEST_F(Spaces, OrphansAreHandledByTheFirstRuleThatApplies) {
  logging::Capture capture;
  const ecs::Entity other = second_display(300);
  wm->displays[1].space_ids = {300, 301};
  // `row` always attaches a display, so the parent is removed again to make a real orphan. The 30
  // second timer is the time the row may wait for a display.
  const auto orphan = [&](std::uint64_t space, std::uint32_t index, std::vector<ecs::Entity> windows) {
    const ecs::Entity e = row(space, index, std::move(windows));
    world.remove<ecs::ChildOf>(e);
    world.insert(e, Timeout(ecs::Duration::seconds(30)));
    return e;
  };
  const ecs::Entity empty_extra = orphan(400, 2, {});
  const ecs::Entity empty_first = orphan(400, 0, {});
  const ecs::Entity reparented_empty = row(400, 1);
  world.insert(reparented_empty, Timeout(ecs::Duration::seconds(30)));
  const ecs::Entity reparented = row(400, 3, {window(8)});
  world.insert(reparented, Timeout(ecs::Duration::seconds(30)));
  const ecs::Entity a = window(5);
  const ecs::Entity b = window(6);
  const ecs::Entity timed_out = orphan(300, 0, {a, b});
  // Ticks the whole 30 seconds at once, so the timer has run out before the system runs. Display 2
  // lists Space 300, so this row could also have been re-parented. That it stays without a parent,
  // its windows floating, shows that the timeout is checked first.
  world.get_mut<Timeout>(timed_out)->timer.tick(ecs::Duration::seconds(30));
  const ecs::Entity home = orphan(300, 1, {window(9)});
  const ecs::Entity home2 = orphan(301, 0, {window(10)});
  // No display lists Space 999 and the timer is still running, so no rule applies and the row goes
  // on waiting with its `Timeout`.
  const ecs::Entity lost = orphan(999, 0, {window(11)});

  run<find_orphaned_workspaces>();

  EXPECT_FALSE(world.contains(empty_extra));
  EXPECT_FALSE(world.contains(reparented_empty));  // emptiness comes before the parent
  EXPECT_TRUE(world.contains(empty_first));
  EXPECT_FALSE(world.has<Timeout>(reparented));
  EXPECT_EQ(*world.get<Unmanaged>(a), Unmanaged::Floating);
  EXPECT_EQ(*world.get<Unmanaged>(b), Unmanaged::Floating);
  EXPECT_FALSE(world.has<ecs::ChildOf>(timed_out));
  for (const ecs::Entity e : {home, home2}) {
    EXPECT_EQ(world.get<ecs::ChildOf>(e)->parent, other);
    EXPECT_FALSE(world.has<Timeout>(e));
  }
  EXPECT_TRUE(world.has<Timeout>(lost));
  // `home` and `home2` both go to display 2, yet one DisplayChanged is expected for the pair, not
  // one per row.
  std::size_t changes = 0;
  for (const Event& event : synthesized) changes += std::holds_alternative<Event::DisplayChanged>(event.value);
  EXPECT_EQ(changes, 1u);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Re-parenting orphaned strip 300 to display 2"));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Rescue windows from timed out orphan 300."));
}

}  // namespace spaces_test
}  // namespace
