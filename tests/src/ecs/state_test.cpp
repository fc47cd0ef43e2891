// State answers built from small worlds: the order and numbering of virtual workspaces, which
// strips are shown, where a window lies, who has the focus, and the window set's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/ecs/state.h"
#include "src/manager/display.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {
namespace state_test {

// Builds small ECS worlds by hand and checks what the state queries read back from them. A test
// spawns displays first, then windows, then strips, because a strip is a child of its display and
// its columns hold window entities. The queries run as one-off systems without a frame of the app,
// so a marker, component or window server list changed between two calls shows up in the next
// answer. Two views come from the same world: the flat query state with its numbered workspaces,
// and the nested window set of displays, workspaces and columns.
class StateWorld {
 public:
  StateWorld() {
    world().insert_resource(test::config_of());
    auto manager = fakes::FakeWindowManager::make();
    // The shared state has to be taken before the manager is moved into the resource on the next
    // line. Through it a test can still change what the window server reports, such as current
    // Spaces and window lists, once the world owns the manager.
    wm = manager->shared_state();
    world().insert_resource(WindowManagerHandle{std::move(manager)});
    application = world().spawn(Application{fakes::FakeApplication::make(1, std::string("com.example.app"))});
  }
  ecs::World& world() { return app.world(); }

  // The active marker is left out unless asked for, so a world built with the default has no
  // active display and the answers must cope with that.
  ecs::Entity display(DisplayId id, IRect bounds, bool active = false) {
    manager::Display d;
    d.id = id;
    d.bounds = bounds;
    const ecs::Entity e = world().spawn(d);
    if (active) world().insert(e, ActiveDisplayMarker{});
    return e;
  }
  // Window `id` with frame (x, y, w, h); none without a frame.
  ecs::Entity window(WindowId id, std::optional<Frame> frame = Frame{0, 100, 400, 300}) {
    // The window becomes a child of an application, and that parent is where the bundle id in the
    // answers comes from. Windows made here share the one application of the constructor.
    const ecs::Entity e = world().spawn(Window{fakes::FakeWindow::make(id)}, ecs::ChildOf{application});
    if (frame) {
      // A frame is split over two components, origin in Position and size in Bounds. Without a
      // frame neither is inserted, and the window then reports no frame and no display.
      world().insert(e, Position{frame->x, frame->y});
      world().insert(e, Bounds{frame->width, frame->height});
    }
    // A second window with the same id would replace the first one here, so a test that needs
    // twins spawns the second itself.
    ids[id] = e;
    return e;
  }
  // `row` counts from 0 while the numbers in the answers count from 1. `active` and `selected` are
  // independent markers: the tests combine them freely, since which strips are shown depends on
  // both.
  ecs::Entity strip(ecs::Entity display, SpaceId space, std::uint32_t row, std::vector<Column> columns,
                    bool active = false, bool selected = false) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = row;
    s.columns.assign(columns.begin(), columns.end());
    const ecs::Entity e = world().spawn(std::move(s), ecs::ChildOf{display});
    if (active) world().insert(e, ActiveWorkspaceMarker{});
    if (selected) world().insert(e, SelectedVirtualMarker{});
    return e;
  }

  // The census is optional: without the resource the query gets a null pointer and reports no
  // desktops. Capturing `out` by reference works because the system has finished by the time
  // run_system_once returns.
  QueryState gather() {
    QueryState out;
    world().run_system_once([&](StateParams params, std::optional<ecs::Res<DesktopCensus>> census) {
      out = gather_query_state(params, census ? &(*census)->displays : nullptr);
    });
    return out;
  }
  WindowSet window_set() {
    WindowSet out;
    world().run_system_once([&](StateParams params) { out = build_window_set(params); });
    return out;
  }
  // Asks for the placement of a bare rectangle, so that no window is needed; the displays come
  // from the same parameters the full queries use.
  FramePlacement place(IRect rect, std::uint16_t sliver) {
    FramePlacement out;
    world().run_system_once([&](StateParams params) { out = display_of_frame(rect, params.displays, sliver); });
    return out;
  }

  ecs::App app;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  ecs::Entity application;
  // Lets a test spawn windows in a loop and still name them by id when it builds columns.
  std::map<WindowId, ecs::Entity> ids;
};

constexpr IRect kMain{{0, 0}, {1000, 800}};

// Writes each window as "id@column,row", with "-" for a missing number, so one comparison covers
// order and place together. A window outside the columns reads "2@-,-".
std::vector<std::string> positions(const VirtualWorkspaceState& workspace) {
  std::vector<std::string> out;
  for (const WindowState& w : workspace.windows) {
    out.push_back(std::to_string(w.window_id) + "@" + (w.column ? std::to_string(*w.column) : "-") + "," +
                  (w.row ? std::to_string(*w.row) : "-"));
  }
  return out;
}

TEST(StateQuery, WindowsOfAStripInColumnOrderWithTheirColumnAndRow) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  for (WindowId id = 1; id <= 6; ++id) t.window(id);
  const auto w = [&](WindowId id) { return t.ids[id]; };
  // Columns and rows count from 0, and tabs share the row of their cell. In column 1 window 2 is
  // the first cell, and the group of 3 and 4 is the second, so both tabs read 1,1. Column 2 is one
  // cell of two tabs, so 5 and 6 both read 2,0.
  t.strip(d, 5, 0,
          {Column::single(w(1)), Column::stack({StackCell::window(w(2)), StackCell::tab_group({w(3), w(4)})}),
           Column::tabs({w(5), w(6)})},
          true);
  const QueryState state = t.gather();
  ASSERT_EQ(state.virtual_workspaces.size(), 1U);
  EXPECT_EQ(positions(state.virtual_workspaces[0]),
            (std::vector<std::string>{"1@0,0", "2@1,0", "3@1,1", "4@1,1", "5@2,0", "6@2,0"}));
  const WindowState& first = state.virtual_workspaces[0].windows[0];
  EXPECT_EQ(first.bundle_id, "com.example.app");
  EXPECT_EQ(first.display_id, 1U);
  EXPECT_TRUE(first.visible);
  EXPECT_EQ(state.active.display_id, 1U);
  EXPECT_EQ(state.active.native_workspace_id, 5U);
  EXPECT_EQ(state.active.virtual_workspace_number, 1U);
  EXPECT_EQ(state.version, 1U);
  EXPECT_GT(state.timestamp, 0U);
}

TEST(StateQuery, RowsAreNumberedGapsFilledAndSpacesSorted) {
  StateWorld t;
  const ecs::Entity d1 = t.display(1, kMain);
  const ecs::Entity d2 = t.display(2, IRect{{1000, 0}, {2000, 800}});
  // The strips are spawned out of order and Space 5 has no row 1. The answer sorts by Space and
  // then row, and puts an empty workspace in the gap, so row 2 keeps the number 3 instead of
  // moving up to 2.
  t.strip(d1, 7, 0, {}, false, true);
  t.strip(d1, 5, 2, {}, true);
  t.strip(d1, 5, 0, {}, false, true);
  t.strip(d2, 9, 0, {}, false, true);
  const QueryState state = t.gather();
  std::vector<std::string> rows;
  for (const auto& v : state.virtual_workspaces) {
    rows.push_back(std::to_string(v.native_workspace_id) + "/" + std::to_string(v.number) + (v.active ? " active" : "") +
                   (v.shown ? " shown" : ""));
  }
  // The selected row of the active Space is not shown; selected rows of other Spaces are.
  EXPECT_EQ(rows, (std::vector<std::string>{"5/1", "5/2", "5/3 active shown", "7/1 shown", "9/1 shown"}));
  EXPECT_EQ(state.active.virtual_workspace_number, 3U);
  // The active Space and number come from the active strip, so they are known here even though the
  // active display is not.
  EXPECT_EQ(state.active.display_id, std::nullopt) << "no display carries the active marker";
}

// A second Desktop of the active display keeps its windows' frames on that display while
// another Desktop is current: its selected row is not shown and its windows are not on screen.
TEST(StateQuery, ADesktopItsDisplayDoesNotShowIsNotOnScreen) {
  StateWorld t;
  const ecs::Entity d1 = t.display(1, kMain, true);
  const ecs::Entity d2 = t.display(2, IRect{{1000, 0}, {2000, 800}});
  const ecs::Entity current = t.window(1, Frame{0, 100, 400, 300});
  const ecs::Entity other_desktop = t.window(2, Frame{0, 100, 400, 300});
  const ecs::Entity second_display = t.window(3, Frame{1000, 100, 400, 300});
  t.strip(d1, 5, 0, {Column::single(current)}, true, true);
  t.strip(d1, 7, 0, {Column::single(other_desktop)}, false, true);
  t.strip(d2, 9, 0, {Column::single(second_display)}, false, true);
  // Maps each display to the Space it shows. Display 1 shows 5, which takes Space 7 off the screen
  // in spite of its selected marker. The numbering test leaves this map alone, and there the
  // selected row of Space 7 does count as shown.
  t.wm->current_spaces = {{1, 5}, {2, 9}};
  const QueryState state = t.gather();
  std::vector<std::string> rows;
  for (const auto& v : state.virtual_workspaces) {
    rows.push_back(std::to_string(v.native_workspace_id) + (v.shown ? " shown" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"5 shown", "7", "9 shown"}));
  // `visible` is about the frame alone. Window 2 has the very frame of window 1, so
  // on_screen_windows must also look at whether the workspace is shown to leave it out.
  EXPECT_TRUE(state.virtual_workspaces[1].windows[0].visible) << "its frame still lies on the display";
  std::vector<WindowId> on_screen;
  for (const WindowState& w : on_screen_windows(state)) on_screen.push_back(w.window_id);
  EXPECT_EQ(on_screen, (std::vector<WindowId>{1, 3}));
}

// With no active strip the selected marker alone decides: row 0 is shown, row 1 is not, and the
// active state names no Space.
TEST(StateQuery, WithoutAnActiveStripEverySelectedStripIsShown) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain);
  t.strip(d, 5, 0, {}, false, true);
  t.strip(d, 5, 1, {}, false, false);
  const QueryState state = t.gather();
  ASSERT_EQ(state.virtual_workspaces.size(), 2U);
  EXPECT_TRUE(state.virtual_workspaces[0].shown);
  EXPECT_FALSE(state.virtual_workspaces[1].shown);
  EXPECT_EQ(state.active.native_workspace_id, std::nullopt);
}

TEST(StateQuery, DisplayOfFrame) {
  StateWorld t;
  t.display(1, IRect{{0, 0}, {1000, 1000}});
  t.display(2, IRect{{1000, 400}, {2000, 1000}});
  struct Case {
    IRect rect;
    std::uint16_t sliver;
    FramePlacement expected;
  };
  // In the tie each display covers 200 × 100 points of the rectangle, so area cannot decide. A
  // sliver that is too thin still names its display with the outcome Off, whereas a rectangle that
  // touches no display gives display 0 and None.
  const Case cases[] = {
      // 300 × 400 on display 1 against 500 × 100 on display 2.
      {{{700, 100}, {1500, 500}}, 5, {1, FrameOutcome::On}},
      // Equal areas: the later display wins.
      {{{800, 400}, {1200, 500}}, 5, {2, FrameOutcome::On}},
      // Slivers: 5 points of width are not enough, 6 are.
      {{{995, 100}, {1000, 200}}, 5, {1, FrameOutcome::Off}},
      {{{994, 100}, {1000, 200}}, 5, {1, FrameOutcome::On}},
      {{{3000, 0}, {3100, 100}}, 5, {0, FrameOutcome::None}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.place(c.rect, c.sliver), c.expected) << c.rect.min.x << ".." << c.rect.max.x;
  }
}

TEST(StateQuery, FocusMinimisedWindowsAndTheOnScreenOrder) {
  StateWorld t;
  const ecs::Entity d1 = t.display(1, kMain, true);
  const ecs::Entity d2 = t.display(2, IRect{{1000, 0}, {2000, 800}});
  const ecs::Entity a = t.window(1, Frame{1000, 100, 300, 300});  // display 2, x 1000
  const ecs::Entity b = t.window(2, Frame{500, 100, 300, 300});   // display 1, x 500
  const ecs::Entity c = t.window(3, Frame{100, 100, 300, 300});   // display 1, x 100
  const ecs::Entity e = t.window(4, Frame{100, 100, 300, 300});   // same x as c
  const ecs::Entity m = t.window(5, Frame{100, 100, 300, 300});   // minimised
  const ecs::Entity f = t.window(6, std::nullopt);                // no frame
  t.world().insert(m, Unmanaged::Minimized);
  // The columns are deliberately not in x order, and window 4 stands before window 3, so an answer
  // that merely followed the strip would fail the order check below.
  t.strip(d1, 5, 0, {Column::single(b), Column::single(e), Column::single(c), Column::single(m), Column::single(f)},
          true);
  t.strip(d2, 6, 0, {Column::single(a)}, false, true);
  t.world().insert(b, FocusedMarker{});
  QueryState state = t.gather();
  EXPECT_EQ(state.active.focused_window_id, 2);
  EXPECT_EQ(state.active.focused_bundle_id, "com.example.app");
  std::vector<WindowId> shown;
  for (const WindowState& w : on_screen_windows(state)) shown.push_back(w.window_id);
  // Display 1 comes before display 2, and x orders the windows within a display: 3 and 4 at 100,
  // then 2 at 500, then 1 on the other display. Windows 3 and 4 tie on x, and 3 comes first
  // although the strip holds 4 before it. The minimised window and the one without a frame drop
  // out.
  EXPECT_EQ(shown, (std::vector<WindowId>{3, 4, 2, 1}));
  const auto& windows = state.virtual_workspaces[0].windows;
  EXPECT_EQ(windows[3].display_id, 1U) << "a minimised window keeps its display";
  EXPECT_FALSE(windows[3].visible);
  EXPECT_EQ(windows[4].frame, std::nullopt);
  EXPECT_EQ(windows[4].display_id, std::nullopt);

  // The focus on a strip that is not the active one: the window says so, the active state does not.
  t.world().remove<FocusedMarker>(b);
  t.world().insert(a, FocusedMarker{});
  state = t.gather();
  EXPECT_EQ(state.active.focused_window_id, std::nullopt);
  EXPECT_TRUE(state.virtual_workspaces[1].windows[0].focused);

  // Two markers: nobody has the focus.
  t.world().insert(b, FocusedMarker{});
  // The marker on `a` is still there from the step above, so `a` and `b` now both carry one. The
  // answer names neither instead of picking one, in the flat state and in the window set alike.
  state = t.gather();
  EXPECT_EQ(state.active.focused_window_id, std::nullopt);
  EXPECT_FALSE(state.virtual_workspaces[1].windows[0].focused);
  EXPECT_EQ(t.window_set().focused, std::nullopt);
}

TEST(StateQuery, FloatingWindowsFollowTheActiveStripOnlyWhenTheServerListsThem) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  const ecs::Entity a = t.window(1);
  const ecs::Entity fl = t.window(2);
  t.world().insert(fl, Unmanaged::Floating);
  t.strip(d, 5, 0, {Column::single(a)}, true);
  EXPECT_EQ(positions(t.gather().virtual_workspaces[0]), (std::vector<std::string>{"1@0,0"}));
  // The server lists the floating window first and the tiled one too. Window 1 keeps its single
  // entry from the column, and window 2 is added after the columns with neither column nor row.
  t.wm->space_windows[5] = {2, 1};
  EXPECT_EQ(positions(t.gather().virtual_workspaces[0]), (std::vector<std::string>{"1@0,0", "2@-,-"}));
}

// A window's application is the one of the first window (in query order) that reports its id;
// ids the window server lists that no window reports are passed over.
TEST(StateQuery, WindowsAreFoundByTheIdTheyReport) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  const ecs::Entity first = t.window(1);
  const ecs::Entity other_app =
      t.world().spawn(Application{fakes::FakeApplication::make(2, std::string("com.example.other"))});
  // Spawned directly because the helper would attach it to the first application and overwrite the
  // entry for id 1. It reports the id of `first` but belongs to the other application, so its
  // bundle id shows which of the two the lookup found.
  const ecs::Entity twin = t.world().spawn(Window{fakes::FakeWindow::make(1)}, ecs::ChildOf{other_app});
  const ecs::Entity own = t.world().spawn(Window{fakes::FakeWindow::make(3)}, ecs::ChildOf{other_app});
  t.world().insert(t.window(2), Unmanaged::Floating);
  t.strip(d, 5, 0, {Column::single(first), Column::single(twin), Column::single(own)}, true);
  t.wm->space_windows[5] = {99, 2};
  const QueryState state = t.gather();
  const auto& windows = state.virtual_workspaces[0].windows;
  EXPECT_EQ(positions(state.virtual_workspaces[0]), (std::vector<std::string>{"1@0,0", "1@1,0", "3@2,0", "2@-,-"}));
  ASSERT_EQ(windows.size(), 4U);
  EXPECT_EQ(windows[0].bundle_id, "com.example.app");
  EXPECT_EQ(windows[1].bundle_id, "com.example.app");
  EXPECT_EQ(windows[2].bundle_id, "com.example.other");
  const WindowSet set = t.window_set();
  const auto& columns = set.displays.items()[0].workspaces.items()[0].columns.items();
  ASSERT_EQ(columns.size(), 3U);
  // The window set must resolve ids the same way as the flat state, or the two answers would name
  // different applications for the same window.
  EXPECT_EQ(columns[1].windows.items()[0].bundle_id, "com.example.app");
}

TEST(WindowSetQuery, ColumnsSelectedWidthAndFloating) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  t.display(2, IRect{{1000, 0}, {2000, 800}});
  for (WindowId id = 1; id <= 5; ++id) t.window(id);
  const auto w = [&](WindowId id) { return t.ids[id]; };
  t.world().insert(w(5), Unmanaged::Floating);
  t.world().insert(w(4), WidthRatio{0.5});
  const ecs::Entity s = t.strip(
      d, 5, 0,
      {Column::stack({StackCell::window(w(1)), StackCell::window(w(2)), StackCell::window(w(3))}),
       Column::single(w(4)), Column::single(w(5))},
      true);
  // The entry ties the first window of the stack to the one selected in it. Window 3 is the third
  // cell, hence the selected index 2 below. The focus goes to window 1, which shows that selection
  // does not follow focus.
  t.world().get_mut<LayoutStrip>(s)->tabbed_stacks[w(1)] = w(3);
  t.world().insert(w(1), FocusedMarker{});
  const WindowSet set = t.window_set();
  ASSERT_EQ(set.displays.items().size(), 2U);
  EXPECT_TRUE(set.displays.items()[1].workspaces.items().empty()) << "a display without strips";
  const DisplaySet& main = set.displays.items()[0];
  EXPECT_TRUE(main.active);
  ASSERT_EQ(main.workspaces.items().size(), 1U);
  const WorkspaceSet& ws = main.workspaces.items()[0];
  ASSERT_EQ(ws.columns.items().size(), 2U) << "the column holding only a floating window is left out";
  EXPECT_EQ(ws.columns.items()[0].kind, ColumnKind::Stack);
  EXPECT_EQ(ws.columns.items()[0].selected, 2U);
  // Without a WidthRatio on its windows a column counts as full width, 1.0. The second column
  // takes 0.5 from window 4.
  EXPECT_EQ(ws.columns.items()[0].width_ratio, 1.0);
  EXPECT_EQ(ws.columns.items()[1].width_ratio, 0.5);
  ASSERT_EQ(ws.floating.items().size(), 1U);
  // Window 5 sits in a column of the strip but is marked floating, so it moves from the columns to
  // the floating list, here without any window list from the server.
  EXPECT_EQ(ws.floating.items()[0].id, 5);
  EXPECT_FALSE(ws.floating.items()[0].managed);
  EXPECT_EQ(set.focused, 1);

  t.world().get_mut<LayoutStrip>(s)->tabbed_stacks.clear();
  // With no entry for the stack the selection falls back to the first cell, index 0.
  EXPECT_EQ(t.window_set().displays.items()[0].workspaces.items()[0].columns.items()[0].selected, 0U);
}

TEST(StateQuery, DesktopsComeFromTheCensus) {
  StateWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  t.strip(d, 12, 0, {}, true);
  EXPECT_TRUE(t.gather().desktops.empty());
  EXPECT_EQ(t.gather().active.desktop_number, std::nullopt);

  using manager::spaces::CensusSpace;
  using manager::spaces::SpaceKind;
  manager::spaces::CensusDisplay display{.display_id = 1, .identifier = "Main", .current_space = 12, .spaces = {}};
  // The fullscreen Space has no desktop number, so the third Space is desktop 2. Its index of
  // 5000000000 does not fit 32 bits and comes out as the largest value that does, 4294967295,
  // instead of wrapping round to a small and plausible one.
  display.spaces = {
      CensusSpace{10, "u-10", 1, 1, 0, SpaceKind{SpaceKind::Desktop{}}, false},
      CensusSpace{11, "u-11", 1, std::nullopt, 1, SpaceKind{SpaceKind::Fullscreen{}}, false},
      CensusSpace{12, "u-12", 1, 2, 5000000000ULL, SpaceKind{SpaceKind::Other{7}}, true},
  };
  DesktopCensus census;
  census.displays.push_back(display);
  t.world().insert_resource(std::move(census));
  // These checks make sure the census reached the world whole, so that a failure further down
  // points at the query and not at the set-up.
  ASSERT_NE(t.world().get_resource<DesktopCensus>(), nullptr);
  ASSERT_EQ(t.world().get_resource<DesktopCensus>()->displays.size(), 1U);
  ASSERT_EQ(t.world().get_resource<DesktopCensus>()->displays[0].spaces.size(), 3U);
  const QueryState state = t.gather();
  ASSERT_EQ(state.desktops.size(), 3U);
  EXPECT_EQ(state.desktops[0], (DesktopState{10, "u-10", 1, 1, 0, {DesktopKindState::Desktop{}}, false}));
  EXPECT_EQ(state.desktops[1].kind, DesktopKindState{DesktopKindState::Fullscreen{}});
  EXPECT_EQ(state.desktops[1].number, std::nullopt);
  EXPECT_EQ(state.desktops[2].space_index, 4294967295U) << "the index is capped";
  EXPECT_EQ(state.desktops[2].kind, DesktopKindState{DesktopKindState::Other{7}});
  EXPECT_TRUE(state.desktops[2].active);
  EXPECT_EQ(state.active.desktop_number, 2U);
}

}  // namespace state_test
}  // namespace
}  // namespace lumvik
