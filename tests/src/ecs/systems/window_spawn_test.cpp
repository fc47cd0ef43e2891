// New window entities and their placement, in worlds over the fakes.
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/systems/window_destroy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/ecs/events.h"
#include "tests/support/fake_platform.h"

namespace {
namespace window_spawn_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

config::Config config_of(std::string_view text) {
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(text, config::generate_virtual_keymap);
  EXPECT_TRUE(inner.has_value()) << (inner ? std::string() : inner.error().to_string());
  return config::Config(std::move(*inner));
}

LayoutStrip strip_of(std::uint64_t space, std::uint32_t row) {
  LayoutStrip strip;
  strip.id = space;
  strip.virtual_index = row;
  return strip;
}

class SpawnWorld : public ::testing::Test {
 protected:
  SpawnWorld() {
    auto facade = fakes::FakeWindowManager::make();
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.add_messages<Event>();
    use_config("");
    manager::Display display;
    display.id = 1;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    display_entity = world.spawn(display, ActiveDisplayMarker{});
    app_state = std::make_shared<fakes::FakeApplicationState>();
    app_state->pid = 7;
    app_state->bundle_id = "com.example.editor";
    application = world.spawn(Application{std::make_unique<fakes::FakeApplication>(app_state)},
                              PendingWindowRecovery{});
    strip = world.spawn(strip_of(100, 0), Position{0, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    world.add_observer(ecs::sys<spawn_window_trigger>);
    world.add_observer([this](ecs::Trigger<SynthesizedEvent> trigger) { synthesized.push_back(trigger->event); });
    world.add_observer([this](ecs::Trigger<RestoreRequest>) { ++restores; });
    world.add_observer([this](ecs::Trigger<FocusRequest> trigger) { focus_requests.push_back(trigger.entity()); });
  }

  void use_config(std::string_view text) { world.insert_resource(config_of(text)); }

  std::unique_ptr<fakes::FakeWindow> fake(WindowId id, IRect frame = {{100, 100}, {1060, 700}}, std::int32_t pid = 7) {
    auto window = fakes::FakeWindow::make(id, frame);
    window->state().pid = pid;
    return window;
  }
  void request(std::vector<std::unique_ptr<fakes::FakeWindow>> windows) {
    std::vector<std::unique_ptr<manager::WindowApi>> list;
    for (auto& w : windows) list.push_back(std::move(w));
    world.trigger(SpawnWindowRequest{std::move(list)});
  }
  template <class... W>
  void request_of(W... ids) {
    std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
    (windows.push_back(fake(ids)), ...);
    request(std::move(windows));
  }
  std::vector<WindowId> spawned_ids() {
    std::vector<WindowId> ids;
    for (const Event& event : synthesized) {
      if (const auto* s = std::get_if<Event::WindowSpawned>(&event.value)) ids.push_back(s->window_id);
    }
    return ids;
  }
  std::vector<WindowId> focused_ids() {
    std::vector<WindowId> ids;
    for (const Event& event : synthesized) {
      if (const auto* s = std::get_if<Event::WindowFocused>(&event.value)) ids.push_back(s->window_id);
    }
    return ids;
  }
  std::optional<ecs::Entity> entity_of(WindowId id) {
    for (auto [entity, window] : world.query<ecs::Entity, const Window&>()) {
      if (window->id() == id) return entity;
    }
    return std::nullopt;
  }
  // A window already placed in the active strip.
  ecs::Entity tiled(WindowId id, std::uint32_t width = 500) {
    request_of(id);
    const ecs::Entity e = *entity_of(id);
    world.get_mut<Bounds>(e)->width = static_cast<std::int32_t>(width);
    world.get_mut<LayoutStrip>(strip)->append(e);
    return e;
  }
  void place() { placement->run(world); }
  std::vector<ecs::Entity> columns() { return world.get<LayoutStrip>(strip)->column_heads(); }

  ecs::World world;
  std::unique_ptr<ecs::System> placement = ecs::make_system(ecs::sys<apply_window_positions>);
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::shared_ptr<fakes::FakeApplicationState> app_state;
  ecs::Entity display_entity;
  ecs::Entity application;
  ecs::Entity strip;
  std::vector<Event> synthesized;
  std::vector<ecs::Entity> focus_requests;
  int restores = 0;
};

// ---- spawning ------------------------------------------------------------------------------

TEST_F(SpawnWorld, ARequestSpawnsItsWindowsLastFirstUnderTheirApplication) {
  request_of(11, 12, 13);
  EXPECT_THAT(spawned_ids(), ElementsAre(13, 12, 11));
  EXPECT_FALSE(world.has<PendingWindowRecovery>(application));
  EXPECT_THAT(app_state->observed_windows, ElementsAre(13, 12, 11));
  const ecs::Entity e = *entity_of(12);
  EXPECT_EQ(world.get<ecs::ChildOf>(e)->parent, application);
  EXPECT_EQ(*world.get<Position>(e), (Position{100, 100}));
  EXPECT_EQ(*world.get<Bounds>(e), (Bounds{960, 600}));
  EXPECT_EQ(world.get<WidthRatio>(e)->ratio, 0.5);
  EXPECT_FALSE(world.has<Unmanaged>(e));
  EXPECT_EQ(restores, 0);
}

TEST_F(SpawnWorld, TheWidthRatioIsOfTheActiveDisplayWhicheverDisplayHoldsTheWindow) {
  std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
  windows.push_back(fake(21, {{3000, 0}, {3960, 500}}));
  request(std::move(windows));
  EXPECT_EQ(world.get<WidthRatio>(*entity_of(21))->ratio, 0.5);
}

TEST_F(SpawnWorld, AnIdListedTwiceInOneRequestSpawnsOneEntity) {
  request_of(5, 5);
  EXPECT_THAT(spawned_ids(), ElementsAre(5));
  EXPECT_EQ((world.query<const Window&>().count()), 1u);
}

TEST_F(SpawnWorld, KnownIdsSpawnNothingAndStillAskForTheRestoreWhileOneRuns) {
  request_of(1);
  synthesized.clear();
  world.insert_resource(SessionRestore{});
  request_of(1);
  EXPECT_THAT(spawned_ids(), IsEmpty());
  EXPECT_EQ(restores, 1);
  world.insert_resource(Initializing{});
  request_of(2);
  EXPECT_EQ(restores, 1) << "no restore asked during start-up";
}

TEST_F(SpawnWorld, WindowsWithoutPidApplicationOrFrameAreDropped) {
  logging::Capture capture;
  auto no_pid = fake(1);
  no_pid->state().pid = std::unexpected(Error::not_found("pid"));
  auto stranger = fake(2, {{0, 0}, {10, 10}}, 99);
  auto no_frame = fake(3);
  no_frame->state().system_frame = Result<IRect>(std::unexpected(Error::not_found("frame gone")));
  std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
  windows.push_back(std::move(no_pid));
  windows.push_back(std::move(stranger));
  windows.push_back(std::move(no_frame));
  windows.push_back(fake(4));
  request(std::move(windows));
  EXPECT_THAT(spawned_ids(), ElementsAre(4));
  EXPECT_TRUE(capture.contains(logging::Level::trace, "lumvik::ecs::triggers", "Unable to get window pid for 1"));
  EXPECT_TRUE(capture.contains(logging::Level::trace, "lumvik::ecs::triggers", "unable to find application with pid 99."));
}

TEST_F(SpawnWorld, WithoutAnActiveStripTheRequestIsDropped) {
  world.remove<ActiveWorkspaceMarker>(strip);
  request_of(1);
  EXPECT_THAT(spawned_ids(), IsEmpty());
  EXPECT_TRUE(world.has<PendingWindowRecovery>(application));
}

// ---- placement -----------------------------------------------------------------------------

class PlaceWorld : public SpawnWorld {
 protected:
  PlaceWorld() {
    a = tiled(1);
    b = tiled(2);
    c = tiled(3);
    place();  // the three above are already held: nothing moves
    synthesized.clear();
    wm->space_windows[100] = {1, 2, 3, 4};
  }
  void focus(ecs::Entity e) { world.insert(e, FocusedMarker{}); }
  ecs::Entity open(WindowId id) {
    request_of(id);
    place();
    return *entity_of(id);
  }
  ecs::Entity a, b, c;
};

TEST_F(PlaceWorld, ANewWindowJoinsAfterTheFocusedColumnOrAtTheEnd) {
  focus(c);
  const ecs::Entity d = open(4);
  EXPECT_THAT(columns(), ElementsAre(a, b, c, d));
  EXPECT_EQ(world.get<OpenedFrom>(d)->opener, c);
  EXPECT_THAT(focused_ids(), ElementsAre(4));

  world.remove<FocusedMarker>(c);
  world.get_mut<LayoutStrip>(strip)->remove(d);
  focus(b);
  wm->space_windows[100].push_back(5);
  const ecs::Entity e = open(5);
  EXPECT_THAT(columns(), ElementsAre(a, b, e, c));
  EXPECT_EQ(world.get<OpenedFrom>(e)->opener, b);
}

struct IndexCase {
  std::string_view rule;
  std::vector<std::size_t> order;  // the columns afterwards, as indices into {a, b, c, new}
  std::string_view line;
};

TEST_F(PlaceWorld, IndexAndOrderRulesChooseTheColumn) {
  const IndexCase cases[] = {
      {"index = 0", {3, 0, 1, 2}, "New window inserted at 0"},
      {"index = 99", {0, 1, 2, 3}, "New window inserted at 99"},
  };
  WindowId next = 10;
  for (const IndexCase& test : cases) {
    SCOPED_TRACE(test.rule);
    use_config(fmt::format("[windows.new]\ntitle = \"^new$\"\n{}\n", test.rule));
    logging::Capture capture;
    auto window = fake(next);
    window->state().title = std::string("new");
    wm->space_windows[100].push_back(next);
    std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
    windows.push_back(std::move(window));
    request(std::move(windows));
    place();
    const ecs::Entity n = *entity_of(next);
    const ecs::Entity all[] = {a, b, c, n};
    std::vector<ecs::Entity> expected;
    for (std::size_t i : test.order) expected.push_back(all[i]);
    EXPECT_EQ(columns(), expected);
    EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::ecs::systems", test.line));
    world.get_mut<LayoutStrip>(strip)->remove(n);
    ++next;
  }
}

TEST(OrderedInsertPosition, RanksAndTheFocusedColumnDecide) {
  EXPECT_EQ(ordered_insert_position({1, 5, 9}, 5, 2), 2u) << "rank-9 column focused";
  EXPECT_EQ(ordered_insert_position({1, 5, 9}, 5, 1), 2u) << "rank-5 column focused";
  EXPECT_EQ(ordered_insert_position({1, 5, 9}, 0, std::nullopt), 0u);
  EXPECT_EQ(ordered_insert_position({1, 5, 9}, 10, std::nullopt), 3u);
  EXPECT_EQ(ordered_insert_position({}, 3, std::nullopt), 0u);
}

TEST_F(PlaceWorld, DesktopAllFloatsEvenWhenALaterRuleManages) {
  use_config("[windows.a]\ntitle = \"x\"\ndesktop = \"all\"\n[windows.b]\ntitle = \"x\"\nfloating = false\n");
  auto window = fake(4);
  window->state().title = std::string("x");
  std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
  windows.push_back(std::move(window));
  request(std::move(windows));
  place();
  const ecs::Entity d = *entity_of(4);
  EXPECT_EQ(*world.get<Unmanaged>(d), Unmanaged::Floating);
  EXPECT_THAT(columns(), ElementsAre(a, b, c));
  EXPECT_THAT(focused_ids(), ElementsAre(4));
}

TEST_F(PlaceWorld, AWindowOnAnotherDisplaysSpaceGoesToItsSelectedRowUnfocused) {
  const ecs::Entity other = world.spawn(strip_of(200, 0), Position{}, ecs::ChildOf{display_entity});
  const ecs::Entity selected = world.spawn(strip_of(200, 1), Position{}, SelectedVirtualMarker{}, ecs::ChildOf{display_entity});
  wm->space_windows[200] = {8};
  const ecs::Entity w = open(8);
  EXPECT_THAT(world.get<LayoutStrip>(selected)->column_heads(), ElementsAre(w));
  EXPECT_THAT(world.get<LayoutStrip>(other)->column_heads(), IsEmpty());
  EXPECT_THAT(focused_ids(), IsEmpty());
}

TEST_F(PlaceWorld, AnUnknownSpaceUsesTheActiveStrip) {
  logging::Capture capture;
  const ecs::Entity w = open(9);
  EXPECT_THAT(columns(), ElementsAre(a, b, c, w));
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::ecs::systems",
                               "Space of new window 9 unknown, using the active strip."));
}

TEST_F(PlaceWorld, EachSpaceIsAskedOnceAndFullscreenRowsAreLeftOut) {
  const ecs::Entity row0 = world.spawn(strip_of(200, 0), Position{}, ecs::ChildOf{display_entity});
  const ecs::Entity row1 = world.spawn(strip_of(200, 1), Position{}, ecs::ChildOf{display_entity});
  LayoutStrip fullscreen = strip_of(300, 0);
  const ecs::Entity owner = world.spawn();
  fullscreen.columns.push_back(Column::fullscreen(owner));
  const ecs::Entity fullscreen_strip = world.spawn(std::move(fullscreen), Position{}, ecs::ChildOf{display_entity});
  wm->space_windows[300] = {9};
  wm->space_window_queries.clear();
  logging::Capture capture;
  request_of(9, 10);
  place();
  const ecs::Entity w9 = *entity_of(9);
  const ecs::Entity w10 = *entity_of(10);
  EXPECT_THAT(columns(), ::testing::UnorderedElementsAre(a, b, c, w9, w10));
  EXPECT_THAT(world.get<LayoutStrip>(fullscreen_strip)->column_heads(), ElementsAre(owner));
  EXPECT_THAT(world.get<LayoutStrip>(row0)->column_heads(), IsEmpty());
  EXPECT_THAT(world.get<LayoutStrip>(row1)->column_heads(), IsEmpty());
  EXPECT_THAT(wm->space_window_queries, ElementsAre(100, 200, 300)) << "two windows, each Space asked once";
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::ecs::systems",
                               "Space of new window 9 unknown, using the active strip."));
}

TEST_F(PlaceWorld, AnOrderRuleRanksTheColumnsByTheirApplications) {
  use_config(
      "[windows.one]\ntitle = \"\"\nbundle_id = \"one\"\norder = 1\n"
      "[windows.five]\ntitle = \"\"\nbundle_id = \"five\"\norder = 5\n"
      "[windows.nine]\ntitle = \"\"\nbundle_id = \"nine\"\norder = 9\n"
      "[windows.new]\ntitle = \"^new$\"\norder = 5\n");
  for (const ecs::Entity e : {a, b, c}) world.get_mut<LayoutStrip>(strip)->remove(e);
  std::vector<ecs::Entity> ranked;
  std::int32_t pid = 21;
  WindowId id = 21;
  for (const char* bundle : {"one", "five", "nine"}) {
    auto state = std::make_shared<fakes::FakeApplicationState>();
    state->pid = pid;
    state->bundle_id = bundle;
    world.spawn(Application{std::make_unique<fakes::FakeApplication>(state)});
    std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
    windows.push_back(fake(id, {{0, 0}, {500, 500}}, pid));
    request(std::move(windows));
    ranked.push_back(*entity_of(id));
    world.get_mut<LayoutStrip>(strip)->append(ranked.back());
    ++pid;
    ++id;
  }
  place();
  focus(ranked[2]);
  auto window = fake(30);
  window->state().title = std::string("new");
  std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
  windows.push_back(std::move(window));
  request(std::move(windows));
  place();
  EXPECT_THAT(columns(), ElementsAre(ranked[0], ranked[1], *entity_of(30), ranked[2]))
      << "after the rank-5 column, the rank-9 one being focused";
}

TEST_F(PlaceWorld, DontFocusBeforeTheFocusedColumnShiftsTheStripAndKeepsTheFocus) {
  use_config("[windows.quiet]\ntitle = \"^q$\"\nindex = 0\ndont_focus = true\n");
  focus(b);
  auto window = fake(4, {{0, 0}, {300, 500}});
  window->state().title = std::string("q");
  std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
  windows.push_back(std::move(window));
  request(std::move(windows));
  place();
  EXPECT_EQ(columns().front(), *entity_of(4));
  EXPECT_EQ(world.get<Position>(strip)->x, -300);
  EXPECT_THAT(focused_ids(), IsEmpty());
  EXPECT_THAT(focus_requests, ElementsAre(b));
}

TEST_F(PlaceWorld, DuringStartUpManagedWindowsAreNeitherPlacedNorFocused) {
  world.insert_resource(Initializing{});
  open(4);
  EXPECT_THAT(columns(), ElementsAre(a, b, c));
  EXPECT_THAT(focused_ids(), IsEmpty());
}

// ---- the saved session ---------------------------------------------------------------------

SavedWindow saved(std::string bundle_id, WindowId id, std::int32_t pid) {
  SavedWindow window;
  window.bundle_id = std::move(bundle_id);
  window.window_id = id;
  window.pid = pid;
  return window;
}

// A saved state whose only column is a stack: `first` in a row of its own, then a tab group
// of `second` and `third`.
LumvikState saved_stack(SavedWindow first, SavedWindow second, SavedWindow third) {
  SavedColumn::Stack stack;
  stack.rows.push_back(SavedStackCell{SavedStackCell::Single{std::move(first)}});
  stack.rows.push_back(SavedStackCell{SavedStackCell::Tabs{{std::move(second), std::move(third)}}});
  SavedStrip strip;
  strip.columns.push_back(SavedColumn{std::move(stack)});
  SavedWorkspace workspace;
  workspace.workspace_id = 100;
  workspace.strips.push_back(std::move(strip));
  LumvikState state;
  state.workspaces.push_back(std::move(workspace));
  return state;
}

struct SavedCase {
  std::string_view name;
  std::optional<SavedWindowKey> restore_key;  // a SessionRestore indexing this key
  std::optional<LumvikState> state;           // a LumvikState resource
  std::string_view config;
  bool pid_unreadable = false;
  bool left_alone = false;
};

TEST_F(PlaceWorld, WindowsOfTheSavedSessionAreLeftToTheRestore) {
  const std::string editor = "com.example.editor";
  const SavedCase cases[] = {
      {"indexed by the restore", SavedWindowKey{editor, 4, 7}, {}, "", false, true},
      {"another pid", SavedWindowKey{editor, 4, 8}, {}, "", false, false},
      {"another bundle id", SavedWindowKey{"com.example.viewer", 4, 7}, {}, "", false, false},
      {"pid unreadable", SavedWindowKey{editor, 4, 7}, {}, "", true, false},
      {"restore disabled", SavedWindowKey{editor, 4, 7}, {}, "[restore]\nenabled = false\n", false, false},
      {"tab of a saved stack", {}, saved_stack(saved(editor, 1, 7), saved(editor, 2, 7), saved(editor, 4, 7)), "",
       false, true},
      {"saved state, another window", {}, saved_stack(saved(editor, 1, 7), saved(editor, 2, 7), saved(editor, 3, 7)),
       "", false, false},
      {"the restore's index, not the state, decides", SavedWindowKey{editor, 9, 7},
       saved_stack(saved(editor, 4, 7), saved(editor, 2, 7), saved(editor, 3, 7)), "", false, false},
      {"saved state, restore disabled", {}, saved_stack(saved(editor, 4, 7), saved(editor, 2, 7), saved(editor, 3, 7)),
       "[restore]\nenabled = false\n", false, false},
  };
  for (const SavedCase& test : cases) {
    SCOPED_TRACE(test.name);
    use_config(test.config);
    world.remove_resource<SessionRestore>();
    world.remove_resource<LumvikState>();
    if (test.restore_key) {
      SessionRestore restore;
      restore.index.insert(*test.restore_key);
      world.insert_resource(std::move(restore));
    }
    if (test.state) world.insert_resource(*test.state);
    // Not resizable: a window that is not left alone floats, so it is plainly handled.
    auto window = fake(4);
    window->state().resizable = false;
    const auto state = window->shared_state();
    std::vector<std::unique_ptr<fakes::FakeWindow>> windows;
    windows.push_back(std::move(window));
    request(std::move(windows));
    if (test.pid_unreadable) state->pid = std::unexpected(Error::not_found("pid"));
    synthesized.clear();
    place();
    const ecs::Entity w = *entity_of(4);
    EXPECT_EQ(world.has<Unmanaged>(w), !test.left_alone);
    EXPECT_EQ(focused_ids().empty(), test.left_alone);
    EXPECT_THAT(columns(), ElementsAre(a, b, c));
    world.despawn(w);
  }
}

TEST(SavedWindowIndex, EveryWindowOfEveryColumnKindIsIndexedOnce) {
  LumvikState state = saved_stack(saved("a", 1, 5), saved("a", 2, 5), saved("a", 3, 5));
  auto& columns = state.workspaces[0].strips[0].columns;
  std::get<SavedColumn::Stack>(columns[0].value).shown = saved("a", 9, 5);
  columns.push_back(SavedColumn{SavedColumn::Single{saved("b", 4, 6)}});
  columns.push_back(SavedColumn{SavedColumn::Tabs{{saved("b", 5, 6), saved("b", 4, 6)}}});
  SavedStrip row;
  row.virtual_index = 1;
  row.columns.push_back(SavedColumn{SavedColumn::Fullscreen{saved("c", 6, 7)}});
  state.workspaces[0].strips.push_back(std::move(row));
  const std::set<SavedWindowKey> expected = {{"a", 1, 5}, {"a", 2, 5}, {"a", 3, 5}, {"b", 4, 6},
                                             {"b", 5, 6}, {"c", 6, 7}};
  EXPECT_EQ(index_saved_windows(state.workspaces), expected) << "the shown window adds nothing; equal keys collapse";
}

// ---- destruction ---------------------------------------------------------------------------

class DestroyWorld : public PlaceWorld {
 protected:
  DestroyWorld() {
    world.insert_resource(FocusFollowsMouse{});
    world.insert_resource(SkipReshuffle{false});
    world.add_observer(ecs::sys<window_removed_trigger>);
    for (const ecs::Entity e : {a, b, c}) world.insert(e, LayoutPosition{}, WidthRatio{0.25});
  }
  void destroyed(WindowId id, DestroySource source = DestroySource::Accessibility) {
    world.write_message(Event{Event::WindowDestroyed{id, source}});
  }
  void run() { destroy->run(world); }
  std::unique_ptr<ecs::System> destroy = ecs::make_system(ecs::sys<window_destroyed_trigger>);
};

TEST_F(DestroyWorld, ADestroyedFocusedWindowPassesTheFocusOnAndLeavesItsStrip) {
  logging::Capture capture;
  focus(b);
  destroyed(2);
  destroyed(2);  // the second report of one frame finds the entity still there
  run();
  EXPECT_FALSE(world.contains(b));
  EXPECT_THAT(columns(), ElementsAre(a, c));
  EXPECT_FALSE(focus_requests.empty());
  EXPECT_EQ(focus_requests.front(), c);
  EXPECT_THAT(app_state->unobserved_windows, ElementsAre(2, 2));
  destroyed(2);
  run();
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::ecs::triggers", "Duplicate event: window 2 already destroyed."));
}

TEST_F(DestroyWorld, AnUnfocusedWindowGoesWithoutMovingTheFocus) {
  focus(c);
  destroyed(1);
  run();
  EXPECT_THAT(columns(), ElementsAre(b, c));
  EXPECT_THAT(focus_requests, IsEmpty());
}

TEST_F(DestroyWorld, WhileTheScreenIsLockedEveryKnownWindowIsKeptWithAPendingCheck) {
  wm->screen_locked = true;
  destroyed(1);
  destroyed(3, DestroySource::SpaceNotification);
  destroyed(77);
  run();
  EXPECT_THAT(columns(), ElementsAre(a, b, c));
  EXPECT_EQ(world.get<PendingDestroyCheck>(a)->checks_left, 3);
  EXPECT_EQ(world.get<PendingDestroyCheck>(c)->checks_left, 3);
  EXPECT_FALSE(world.has<PendingDestroyCheck>(b));
}

TEST_F(DestroyWorld, OnlyTheFocusedWindowsDestructionClearsThePassThroughKeys) {
  config::passthrough_keys().store({config::PassthroughKey{.code = 13, .modifiers = {}}});
  focus(c);
  destroyed(1);
  run();
  EXPECT_EQ(config::passthrough_keys().load()->size(), 1u);
  destroyed(3);
  run();
  EXPECT_TRUE(config::passthrough_keys().load()->empty());
}

TEST_F(DestroyWorld, AWindowServerReportOfALiveWindowIsPassedOver) {
  destroyed(1, DestroySource::SpaceNotification);
  run();
  EXPECT_TRUE(world.contains(a));
  destroyed(1, DestroySource::Accessibility);
  run();
  EXPECT_FALSE(world.contains(a));
}

}  // namespace window_spawn_test
}  // namespace
