// The session snapshot built from small worlds: displays and their uncovered bounds, the
// workspaces with their rows in order, the active row, stacks with their shown window, and
// what is left out when a window cannot be described.
#include "src/ecs/state_snapshot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "log/log.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "sys/cf_date.h"
#include "sys/sim/control.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {
namespace state_snapshot_test {

// Builds a small world of displays, windows and strips by hand and turns it into a session
// snapshot, which the tests compare with the expected saved state. Windows are spawned first,
// because strips refer to them by entity; the fake state shared with each window lets a test make
// it indescribable after it has moved into the world. All windows start as children of one
// application with process id 501. The save tests use a separate fixture, which drives the
// periodic and exit saves on a manual clock and looks for the file they write.
class SnapshotWorld {
 public:
  SnapshotWorld() {
    auto app = fakes::FakeApplication::make(501, std::string("com.example.editor"));
    app->state().psn = {0, 0x1001};
    application = world().spawn(Application{std::move(app)});
  }
  ecs::World& world() { return app.world(); }

  ecs::Entity display(DisplayId id, IRect bounds, bool active = false) {
    manager::Display d;
    d.id = id;
    d.bounds = bounds;
    const ecs::Entity e = world().spawn(d);
    if (active) world().insert(e, ActiveDisplayMarker{});
    return e;
  }
  // Registers the window under its id twice: the entity for building columns, and the shared fake
  // state for changing what the window reports later.
  ecs::Entity window(WindowId id) {
    auto fake = fakes::FakeWindow::make(id);
    fake->state().title = "Window " + std::to_string(id);
    fake->state().pid = 501;
    // Taken before the fake is moved into the component below; afterwards this pointer is the
    // test's way to its state.
    states[id] = fake->shared_state();
    const ecs::Entity e = world().spawn(Window{std::move(fake)}, ecs::ChildOf{application});
    ids[id] = e;
    return e;
  }
  // Without a display the strip gets no parent, which is how the tests produce a workspace whose
  // display must be found through another strip or stays unknown.
  ecs::Entity strip(std::optional<ecs::Entity> display, std::uint64_t space, std::uint32_t row,
                    std::vector<Column> columns, bool active = false) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = row;
    s.columns.assign(columns.begin(), columns.end());
    const ecs::Entity e = world().spawn(std::move(s));
    if (display) world().insert(e, ecs::ChildOf{*display});
    if (active) world().insert(e, ActiveWorkspaceMarker{});
    return e;
  }
  LayoutStrip& strip_of(ecs::Entity e) { return *world().get_mut<LayoutStrip>(e); }

  // SnapshotParams is a system parameter, so the builder is called inside a one-off system and its
  // result is carried out through the captured variable.
  LumvikState build() {
    LumvikState out;
    world().run_system_once([&](SnapshotParams params) { out = build_state_snapshot(params); });
    return out;
  }

  ecs::App app;
  ecs::Entity application;
  std::map<WindowId, ecs::Entity> ids;
  std::map<WindowId, std::shared_ptr<fakes::FakeWindowState>> states;
};

constexpr IRect kMain{{0, 0}, {1512, 982}};

// The windows of a saved column, by id, in order; a stack's shown window after a "|".
std::string column_ids(const SavedColumn& column) {
  std::string out;
  const auto add = [&](const SavedWindow& w) {
    // A space goes before an id unless a bracket was just opened. For a stack of window 1 and tabs
    // 2 and 3 this gives "stack(1 [2 3])".
    if (!out.empty() && out.back() != '(' && out.back() != '[') out += ' ';
    out += std::to_string(w.window_id);
  };
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SavedColumn::Tabs>) {
          out += "tabs(";
          for (const auto& w : value.windows) add(w);
          out += ")";
        } else if constexpr (std::is_same_v<T, SavedColumn::Stack>) {
          out += "stack(";
          for (const auto& row : value.rows) {
            if (const auto* single = std::get_if<SavedStackCell::Single>(&row.value)) {
              add(single->window);
            } else {
              out += out.back() == '(' ? "[" : " [";
              for (const auto& w : std::get<SavedStackCell::Tabs>(row.value).windows) add(w);
              out += "]";
            }
          }
          // The shown window is printed in addition to its own row, so a stack of 4, 5 and 6
          // showing 6 reads "stack([4 5] 6 | 6)".
          if (value.shown) out += " | " + std::to_string(value.shown->window_id);
          out += ")";
        } else {
          // Single and fullscreen columns both end up here and print as a bare id, so a test that
          // must tell them apart has to look at the variant.
          add(value.window);
        }
      },
      column.value);
  return out;
}

std::vector<std::string> strip_columns(const SavedStrip& strip) {
  std::vector<std::string> out;
  for (const SavedColumn& column : strip.columns) out.push_back(column_ids(column));
  return out;
}

TEST(StateSnapshot, DisplaysWithTheirUncoveredBoundsAndWorkspaces) {
  SnapshotWorld t;
  const ecs::Entity d1 = t.display(1, kMain);
  const ecs::Entity d2 = t.display(2, IRect{{1512, 0}, {3432, 1080}}, true);
  t.display(3, IRect{{-1000, 0}, {0, 800}});
  {
    // With both heights set the larger one counts, so the uncovered bounds of this display start
    // at 32, not 24 or 56.
    auto* display = t.world().get_mut<manager::Display>(d1);
    display->menubar_height = 24;
    display->notch_height = 32;
  }
  // A configured height alone also lowers the top edge, here from 0 to 40. The third display has
  // none of these heights and keeps its full bounds.
  t.world().get_mut<manager::Display>(d2)->configured_menubar_height = 40;
  // The spawn order 7, 7, 4, 8 fixes the expected order of the workspaces, and the two rows of 7
  // must collapse into a single entry.
  t.strip(d2, 7, 0, {});
  t.strip(d2, 7, 1, {});
  t.strip(d1, 4, 0, {});
  t.strip(d2, 8, 0, {});

  const LumvikState state = t.build();
  EXPECT_EQ(state.version, 3U);
  EXPECT_EQ(state.active_display_id, 2U);
  ASSERT_EQ(state.displays.size(), 3U);
  EXPECT_EQ(state.displays[0], (SavedDisplay{1, {0, 32, 1512, 982}, false, {4}, std::nullopt}));
  EXPECT_EQ(state.displays[1], (SavedDisplay{2, {1512, 40, 3432, 1080}, true, {7, 8}, std::nullopt}));
  EXPECT_EQ(state.displays[2], (SavedDisplay{3, {-1000, 0, 0, 800}, false, {}, std::nullopt}));
  // Workspaces in the order their first strip is met.
  ASSERT_EQ(state.workspaces.size(), 3U);
  EXPECT_EQ(state.workspaces[0].workspace_id, 7U);
  EXPECT_EQ(state.workspaces[0].display_id, 2U);
  EXPECT_EQ(state.workspaces[1].workspace_id, 4U);
  EXPECT_EQ(state.workspaces[2].workspace_id, 8U);
}

TEST(StateSnapshot, RowsInOrderAndTheActiveRowOnlyOnItsWorkspace) {
  SnapshotWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  // The rows are spawned as 2, 0, 1, so the ascending order expected below can only come from
  // sorting by virtual index.
  t.strip(d, 5, 2, {Column::single(t.window(12))});
  t.strip(d, 5, 0, {Column::single(t.window(10))});
  t.strip(d, 5, 1, {Column::single(t.window(11))}, true);
  const ecs::Entity other = t.strip(d, 6, 0, {});
  t.world().insert(other, SelectedVirtualMarker{});
  // A strip without a display: its workspace takes the display of another of its strips.
  t.strip(std::nullopt, 9, 0, {});
  // Workspace 9 meets its strip without a display first and still gets display 1 from this one.
  // Workspace 10 has no such second strip, so its display stays empty.
  t.strip(d, 9, 1, {});
  t.strip(std::nullopt, 10, 0, {});

  const LumvikState state = t.build();
  ASSERT_EQ(state.workspaces.size(), 4U);
  const SavedWorkspace& five = state.workspaces[0];
  ASSERT_EQ(five.strips.size(), 3U);
  EXPECT_EQ(five.strips[0].virtual_index, 0U);
  EXPECT_EQ(five.strips[1].virtual_index, 1U);
  EXPECT_EQ(five.strips[2].virtual_index, 2U);
  EXPECT_EQ(strip_columns(five.strips[2]), std::vector<std::string>{"12"});
  EXPECT_EQ(five.active_virtual_index, 1U);
  EXPECT_EQ(state.workspaces[1].active_virtual_index, std::nullopt) << "a selected row is not the active one";
  EXPECT_EQ(state.workspaces[2].display_id, 1U);
  EXPECT_EQ(state.workspaces[3].display_id, std::nullopt);
  // Workspace 10 is in the snapshot but on no display's list, since nothing links it to one.
  EXPECT_EQ(state.displays[0].workspace_ids, (std::vector<std::uint64_t>{5, 6, 9}));

  const SavedWindow& w = std::get<SavedColumn::Single>(five.strips[0].columns[0].value).window;
  EXPECT_EQ(w, (SavedWindow{10, 501, {0, 0x1001}, "com.example.editor", "Window 10", "", "AXWindow",
                            "AXStandardWindow", std::nullopt}));
}

TEST(StateSnapshot, AStacksShownWindowComesOnlyThroughTheIndexOfItsHead) {
  SnapshotWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  for (WindowId id = 1; id <= 6; ++id) t.window(id);
  const auto w = [&](WindowId id) { return t.ids[id]; };
  // The heads are windows 1 and 4: the second stack begins with a tab group, whose first member
  // stands for the whole stack.
  const ecs::Entity s = t.strip(d, 5, 0,
                                {Column::stack({StackCell::window(w(1)), StackCell::tab_group({w(2), w(3)})}),
                                 Column::stack({StackCell::tab_group({w(4), w(5)}), StackCell::window(w(6))})},
                                true);
  EXPECT_EQ(strip_columns(t.build().workspaces[0].strips[0]),
            (std::vector<std::string>{"stack(1 [2 3])", "stack([4 5] 6)"}));
  // The head of a stack whose first row is a tab group is that group's first member; an
  // entry for another window of the stack is not looked at.
  t.strip_of(s).tabbed_stacks = {{w(1), w(3)}, {w(6), w(6)}};
  EXPECT_EQ(strip_columns(t.build().workspaces[0].strips[0]),
            (std::vector<std::string>{"stack(1 [2 3] | 3)", "stack([4 5] 6)"}));
  // Keyed by the real head, 4, the entry for the second stack now counts. The first stack has lost
  // its entry and shows no window again.
  t.strip_of(s).tabbed_stacks = {{w(4), w(6)}};
  EXPECT_EQ(strip_columns(t.build().workspaces[0].strips[0]),
            (std::vector<std::string>{"stack(1 [2 3])", "stack([4 5] 6 | 6)"}));
  // A shown window that cannot be described is absent; the stack keeps its other rows.
  t.states[6]->pid = std::unexpected(Error::invalid_window(""));
  EXPECT_EQ(strip_columns(t.build().workspaces[0].strips[0]),
            (std::vector<std::string>{"stack(1 [2 3])", "stack([4 5])"}));
}

TEST(StateSnapshot, WindowsThatCannotBeDescribedAreLeftOutAndEmptyStripsStay) {
  SnapshotWorld t;
  const ecs::Entity d = t.display(1, kMain, true);
  for (WindowId id = 1; id <= 7; ++id) t.window(id);
  const auto w = [&](WindowId id) { return t.ids[id]; };
  // 2 and 3: no process id; 4: no application; 5: despawned.
  t.states[2]->pid = std::unexpected(Error::invalid_window(""));
  t.states[3]->pid = std::unexpected(Error::invalid_window(""));
  // Moves the window under the display, an entity without an Application, so there is no
  // application to describe it by.
  t.world().insert(w(4), ecs::ChildOf{d});
  // The map keeps the entity of the despawned window, so w(5) below puts a dead reference into the
  // columns.
  t.world().despawn(w(5));
  t.strip(d, 5, 0,
          {Column::single(w(1)), Column::tabs({w(2), w(3)}), Column::tabs({w(3), w(6)}), Column::single(w(4)),
           Column::stack({StackCell::tab_group({w(2), w(5)}), StackCell::window(w(7))}), Column::fullscreen(w(5)),
           Column::stack({StackCell::window(w(2))}), Column::fullscreen(w(7))},
          true);
  t.strip(d, 5, 1, {});
  const LumvikState state = t.build();
  ASSERT_EQ(state.workspaces[0].strips.size(), 2U);
  // Of eight columns four remain. Tabs 2 and 3, window 4, fullscreen 5 and the stack of 2 lose all
  // their windows and go. Tabs 3 and 6 keep 6 and stay a tab column; the stack with the group of 2
  // and 5 keeps only the row of 7.
  EXPECT_EQ(strip_columns(state.workspaces[0].strips[0]),
            (std::vector<std::string>{"1", "tabs(6)", "stack(7)", "7"}));
  // The text form of the last column is just "7", so the check that it stayed fullscreen has to be
  // made on the variant.
  EXPECT_TRUE(std::holds_alternative<SavedColumn::Fullscreen>(state.workspaces[0].strips[0].columns[3].value));
  EXPECT_TRUE(state.workspaces[0].strips[1].columns.empty());
}

// Sets the desktop's wall clock back to where it was when the test ends.
class WallClockGuard {
 public:
  // CFAbsoluteTime counts from the start of 2001 while set_wall_clock takes seconds since 1970, so
  // the constant between the two is added before the value is stored.
  WallClockGuard() : since_1970_(sys::CFAbsoluteTimeGetCurrent() + sys::kCFAbsoluteTimeIntervalSince1970) {}
  ~WallClockGuard() { sys::sim::set_wall_clock(since_1970_); }
  // A copy would set the clock a second time when it is destroyed.
  WallClockGuard(const WallClockGuard&) = delete;
  WallClockGuard& operator=(const WallClockGuard&) = delete;

 private:
  double since_1970_;
};

TEST(StateSnapshot, TheTimestampIsTheWallClockInWholeSecondsAndZeroBefore1970) {
  // Declared before the world, so it is destroyed last and puts the clock back even when an
  // assertion leaves the test early.
  const WallClockGuard guard;
  SnapshotWorld t;
  struct Case {
    double wall;
    std::uint64_t timestamp;
  };
  // The fraction is cut off: 0.75 s past a second still gives that second. Forty years before 1970
  // must give 0 explicitly, because converting such a negative double to an unsigned integer is
  // undefined in C++.
  const Case cases[] = {{1767225600.75, 1767225600}, {0.5, 0}, {-0.5, 0}, {-86400.0 * 365 * 40, 0}};
  for (const Case& c : cases) {
    sys::sim::set_wall_clock(c.wall);
    const std::uint64_t timestamp = t.build().timestamp;
    // The clock may run on between setting and reading it.
    EXPECT_GE(timestamp, c.timestamp) << c.wall;
    EXPECT_LE(timestamp, c.timestamp + 1) << c.wall;
    // The tolerance of one second above would let a 1 through, so times before 1970 are checked
    // for exactly 0.
    if (c.wall < 0) {
      EXPECT_EQ(timestamp, 0U) << c.wall;
    }
  }
  EXPECT_EQ(t.build().version, 3U);
}

// The two saves on a manual frame clock: a repeating 300 s timer that runs from the start
// (also while a save may not happen), and the exit message.
class SaveSchedule {
 public:
  SaveSchedule() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    // Each fixture gets a directory of its own, and a file left by another run cannot pass for a
    // save.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-saves-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    app.insert_resource(ecs::TimeSource(clock));
    app.add_plugins(ecs::TimePlugin{});
    // The steps used here, at most one second, stay under this limit, so frame time follows the
    // manual clock without being cut.
    app.world().resource_mut<ecs::VirtualTime>().set_max_delta(ecs::Duration::seconds(10));
    app.add_message<ecs::AppExit>();
    register_state_saves(app);
    app.insert_resource(StateFile{file()});
    // Runs one frame before the clock is advanced, so the spans measured in the tests start from a
    // world that has already been updated once.
    app.update();
  }
  ~SaveSchedule() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  SaveSchedule(const SaveSchedule&) = delete;
  SaveSchedule& operator=(const SaveSchedule&) = delete;

  std::filesystem::path file() const { return dir / "state.json"; }
  // Frames of one second until `seconds` of frame time have passed; whether a save happened.
  bool saved_by(int seconds) {
    // The target is total frame time, not a span: saved_by(599) after saved_by(300) runs the 299
    // seconds in between. If the time has already been reached, no frame runs.
    while (app.world().resource<ecs::Time>().elapsed() < ecs::Duration::seconds(seconds)) {
      clock.advance(ecs::Duration::seconds(1));
      app.update();
    }
    const bool saved = std::filesystem::exists(file());
    // Removing the file makes each call report only the saves of its own span; otherwise the save
    // at 300 s would still be seen at 599 s.
    std::filesystem::remove(file());
    return saved;
  }
  // Writes the exit message and runs a single frame of 16 ms, too short to complete a 300 s period
  // at the times the tests call it, so a file found afterwards comes from the exit save.
  bool saved_at_exit() {
    app.world().write_message(ecs::AppExit::success());
    clock.advance(ecs::Duration::millis(16));
    app.update();
    const bool saved = std::filesystem::exists(file());
    std::filesystem::remove(file());
    return saved;
  }

  std::filesystem::path dir;
  // Declared before the app, so it is destroyed after it.
  ecs::ManualClock clock;
  ecs::App app;
};

TEST(StateSaves, EveryPeriodAndAtExitButNeverWhileInitializingOrWithoutTheFile) {
  logging::Capture log;
  {
    SaveSchedule t;
    EXPECT_FALSE(t.saved_by(299));
    EXPECT_TRUE(t.saved_by(300));
    EXPECT_FALSE(t.saved_by(599));
    EXPECT_TRUE(t.saved_by(600)) << "saved again, though nothing changed";
    EXPECT_TRUE(t.saved_at_exit());
    EXPECT_FALSE(t.saved_by(610)) << "the exit message is taken once";
  }
  const auto exits = log.records(logging::Level::info, "lumvik::ecs::state");
  ASSERT_EQ(exits.size(), 1U);
  EXPECT_EQ(exits[0].message, "Exiting, saving state...");
  // Three saves happened in this block: at 300 s, at 600 s and at exit. Only the exit one is
  // announced at info level.
  EXPECT_EQ(log.records(logging::Level::debug, "lumvik::ecs::state").size(), 3U);
  // Empties the capture so that the last check of the test covers the two blocks below and not the
  // exit recorded above.
  log.clear();
  {
    // The period that completes during start-up is skipped; the timer runs on.
    SaveSchedule t;
    t.app.insert_resource(Initializing{});
    EXPECT_FALSE(t.saved_by(310));
    EXPECT_FALSE(t.saved_at_exit());
    t.app.world().remove_resource<Initializing>();
    // Covers two things: the exit message written during start-up does not cause a late save, and
    // the period skipped at 300 s is not made up for.
    EXPECT_FALSE(t.saved_by(599));
    // Had the timer stood still during start-up, the next save would come later than 600 s.
    EXPECT_TRUE(t.saved_by(600));
  }
  {
    SaveSchedule t;
    // Without this resource there is nowhere to save to: three whole periods and an exit pass
    // without a file or an exit message in the log.
    t.app.world().remove_resource<StateFile>();
    EXPECT_FALSE(t.saved_by(900));
    EXPECT_FALSE(t.saved_at_exit());
  }
  EXPECT_TRUE(log.records(logging::Level::info, "lumvik::ecs::state").empty());
}

}  // namespace state_snapshot_test
}  // namespace
}  // namespace lumvik
