/*
 * Checks the system parameter groups and the window lookup functions against small worlds built by
 * hand. Parameters exist only inside a running system, so the tests wrap their checks in a one-off
 * system, or in a built system when they need to know why it was skipped. Tests about windows
 * start from Desktop, which spawns an application entity and hangs windows under it, both backed
 * by fakes whose state can be changed before a lookup. Table-driven tests make a new world for
 * each case, so no component or resource leaks into the next. Where logging is part of the
 * contract, a capture is opened just before the lookup.
 */
#include "src/ecs/params.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/support/fake_platform.h"

namespace {
namespace params_test {

using namespace lumvik;
using logging::Level;
using lumvik::fakes::FakeApplication;
using lumvik::fakes::FakeWindow;

// The log target by which captured records are filtered, so that warnings of other modules do not
// count.
constexpr std::string_view kParams = "lumvik::ecs::params";

// The default bounds are empty, which is enough for tests that look only at the id or the number
// of displays.
manager::Display display(DisplayId id, IRect bounds = {}) {
  manager::Display d;
  d.id = id;
  d.bounds = bounds;
  return d;
}

LayoutStrip strip(std::uint64_t id) {
  LayoutStrip s;
  s.id = id;
  return s;
}

// A world with one application entity and windows under it.
struct Desktop {
  ecs::World world;
  ecs::Entity application;
  // Borrowed: the Application component owns the fake once it is spawned, so this pointer is good
  // only while that component lives.
  FakeApplication* app = nullptr;

  explicit Desktop(std::optional<std::string> bundle_id = "com.example.app") {
    auto fake = FakeApplication::make(42, std::move(bundle_id));
    // Taken before the move below, which leaves the local handle empty. The state is then filled
    // in through this pointer.
    app = fake.get();
    app->state().psn = ProcessSerialNumber{1, 2};
    app->state().name = "Example";
    application = world.spawn(Application{std::move(fake)});
  }

  ecs::Entity window(WindowId id, Position position = {}, Bounds bounds = {100, 100}) {
    auto fake = FakeWindow::make(id);
    // The title follows from the id, so window(11) is titled "title 11", which the snapshot test
    // relies on.
    fake->state().title = std::string("title ") + std::to_string(id);
    return world.spawn(Window{std::move(fake)}, ecs::ChildOf{application}, position, bounds, LayoutPosition{},
                       WidthRatio{0.5});
  }
  // The cast holds because windows made by this struct wrap a FakeWindow. The entity must have a
  // Window component, since the pointer from get is used unchecked.
  FakeWindow& fake(ecs::Entity window) { return static_cast<FakeWindow&>(*world.get<Window>(window)->api); }

  // Runs `f` with the window and application queries.
  template <class F>
  void lookup(F f) {
    // Both arguments are valid only during this run, so `f` must copy out whatever it wants to
    // keep.
    world.run_system_once([&](WindowQuery windows, ApplicationQuery applications) { f(windows, applications); });
  }
};

// A failed match is reported as the kind of failure, "::" and the name of the field that failed,
// so the table can tell a strip problem from a display problem.
TEST(ActiveWorkspace, RunsOnlyWithExactlyOneActiveStripAndDisplay) {
  struct Case {
    const char* what;
    int strips;
    int displays;
    const char* failure;
  };
  const Case cases[] = {
      {"one of each", 1, 1, ""},
      {"no strip", 0, 1, "No matching entities::strip"},
      {"two strips", 2, 1, "Multiple matching entities::strip"},
      {"no display", 1, 0, "No matching entities::display"},
      {"two displays", 1, 2, "Multiple matching entities::display"},
  };
  for (const Case& c : cases) {
    ecs::World world;
    std::vector<std::string> reported;
    // Collects what the world reports as errors. Being skipped for a missing or ambiguous match
    // must not reach this handler; the reason is read from last_failure instead.
    world.set_error_handler([&](std::string_view, std::string_view message) { reported.emplace_back(message); });
    for (int i = 0; i < c.displays; ++i) {
      // Ids count up from 1, so the case with one display can expect id 1 inside the system.
      world.spawn(display(static_cast<DisplayId>(i + 1)), ActiveDisplayMarker{}, DockPosition{DockPosition::Left{64}});
    }
    for (int i = 0; i < c.strips; ++i) world.spawn(strip(7), Position{}, ActiveWorkspaceMarker{});
    // Without the marker this strip must not count: otherwise "one of each" would fail as two
    // strips, and "no strip" would find one.
    world.spawn(strip(8), Position{});  // not active

    int runs = 0;
    // The expectations in the body are checked only if the parameter could be built, so the run
    // counter outside is what proves that the body ran or was skipped.
    auto system = ecs::make_system([&](ActiveWorkspace active) {
      ++runs;
      EXPECT_EQ(active.layout().id, 7U);
      EXPECT_EQ(active.active_display().id, 1U);
      EXPECT_EQ(*active.dock(), (DockPosition{DockPosition::Left{64}}));
      EXPECT_EQ(active.fullscreen(), nullptr);
    });
    system->run(world);
    // An empty failure text stands for the case that runs, hence one run there and none in the
    // others.
    EXPECT_EQ(runs, c.failure[0] == '\0' ? 1 : 0) << c.what;
    EXPECT_EQ(system->last_failure() ? system->last_failure()->message : "", c.failure) << c.what;
    EXPECT_TRUE(reported.empty()) << c.what;  // a skip is quiet
  }
}

// Each block takes one group as its parameter and bumps the counter. The final count of 6 shows
// that no body was silently skipped, which the expectations inside the bodies could not show.
TEST(ParameterGroups, EveryGroupIsASystemParameter) {
  ecs::World world;
  world.insert_resource(WindowManagerHandle{lumvik::fakes::FakeWindowManager::make()});
  world.insert_resource(MissionControlActive{});
  world.insert_resource(FocusFollowsMouse{});
  world.insert_resource(SkipReshuffle{});
  world.insert_resource(config::Config(config::InnerConfig{}));
  world.spawn(display(1), ActiveDisplayMarker{});
  world.spawn(LayoutStrip{}, Position{}, ActiveWorkspaceMarker{});
  int runs = 0;
  world.run_system_once([&](ActiveWorkspaceMut active) {
    ++runs;
    // Written through the mutable group and read back from the world after the runs, which proves
    // that the group refers to the stored component and not to a copy.
    std::get<0>(*active.strip)->virtual_index = 3;
    EXPECT_TRUE(active.other_displays.is_empty());
  });
  world.run_system_once([&](FocusGuards guards) {
    ++runs;
    guards.focus_follows_mouse_id->window_id = 5;
    // This resource was never inserted. The field is optional, so it reads as empty and does not
    // keep the system from running.
    EXPECT_FALSE(guards.initializing.has_value());
  });
  world.run_system_once([&](PlatformParams platform) {
    ++runs;
    EXPECT_FALSE(platform.overview_phase.has_value());
    EXPECT_EQ(platform.displays.count(), 1U);
  });
  world.run_system_once([&](WindowManagerParams wm) {
    ++runs;
    EXPECT_EQ(wm.active_display.count(), 1U);
  });
  world.run_system_once([&](OverviewParams overview) {
    ++runs;
    EXPECT_EQ(overview.strips.count(), 1U);
  });
  world.run_system_once([&](ConfigParam param) {
    ++runs;
    EXPECT_TRUE(param.windows.is_empty());
  });
  EXPECT_EQ(runs, 6);
  EXPECT_EQ((*world.query<const LayoutStrip&>().begin()).virtual_index, 3U);
  EXPECT_EQ(world.resource<FocusFollowsMouse>().window_id, 5);

  // A missing resource names its field.
  ecs::World empty;
  // The same group that ran above now meets a world without resources: the run is refused as
  // InvalidParam before the body is entered.
  auto system = ecs::make_system([](FocusGuards) {});
  EXPECT_EQ(system->run(empty), ecs::RunOutcome::InvalidParam);
  EXPECT_EQ(system->last_failure()->message, "Resource does not exist::focus_follows_mouse_id");
}

// A pending move replaces the position and a pending resize replaces the size, each on its own.
// The result spans from the position to position plus size: a move to (50, 60) with the old size
// of 300 by 200 ends at (350, 260).
TEST(WindowTargetRect, PendingRequestsLand) {
  struct Case {
    const char* what;
    Position position;
    Bounds bounds;
    std::optional<RepositionMarker> move;
    std::optional<ResizeMarker> resize;
    IRect expected;
  };
  // With a negative size the corners are put in order: (10, 20) plus (-30, -40) gives (-20, -20),
  // which becomes the minimum. The last row adds 1000 to 2147483600, which does not fit in 32
  // bits, so the edge stops at 2147483647 and does not wrap round.
  const Case cases[] = {
      {"pending move", {10, 20}, {300, 200}, RepositionMarker{50, 60}, std::nullopt, {{50, 60}, {350, 260}}},
      {"nothing pending", {10, 20}, {300, 200}, std::nullopt, std::nullopt, {{10, 20}, {310, 220}}},
      {"move and resize", {10, 20}, {300, 200}, RepositionMarker{-5, 0}, ResizeMarker{100, 50}, {{-5, 0}, {95, 50}}},
      {"negative size", {10, 20}, {-30, -40}, std::nullopt, std::nullopt, {{-20, -20}, {10, 20}}},
      {"saturating", {2147483600, 0}, {1000, 10}, std::nullopt, std::nullopt, {{2147483600, 0}, {2147483647, 10}}},
  };
  for (const Case& c : cases) {
    Desktop desktop;
    const ecs::Entity w = desktop.window(1, c.position, c.bounds);
    if (c.move) desktop.world.insert(w, *c.move);
    if (c.resize) desktop.world.insert(w, *c.resize);
    desktop.world.run_system_once(
        [&](WindowGeometryQuery geometry) { EXPECT_EQ(window_target_rect(geometry, w), c.expected) << c.what; });
  }
  Desktop desktop;
  // Has position, size and the layout components but no Window, so the lookup must answer nothing,
  // not a rectangle made from those values.
  const ecs::Entity strip = desktop.world.spawn(LayoutStrip{}, Position{}, Bounds{}, LayoutPosition{}, WidthRatio{});
  desktop.world.run_system_once(
      [&](WindowGeometryQuery geometry) { EXPECT_EQ(window_target_rect(geometry, strip), std::nullopt); });
}

TEST(WindowLookups, GetWindowWarnsAboutWhatItCannotFind) {
  Desktop desktop;
  const ecs::Entity gone = desktop.window(1);
  const ecs::Entity kept = desktop.window(2);
  // Spawned while `gone` is still alive, so it cannot take over that entity's slot. The two
  // failures are thus different: a dead entity, and a living one that is not a window.
  const ecs::Entity strip = desktop.world.spawn(LayoutStrip{});
  desktop.world.despawn(gone);
  // Opened after the setup, so the records come from the lookups below.
  logging::Capture capture;
  desktop.lookup([&](const WindowQuery& windows, const ApplicationQuery&) {
    EXPECT_EQ(get_window(windows, gone), std::nullopt);
    EXPECT_EQ(get_window(windows, strip), std::nullopt);
    auto found = get_window(windows, kept);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(std::get<1>(*found), kept);
  });
  const auto warnings = capture.records(Level::warn, kParams);
  // Two warnings for three lookups: the successful one logs nothing.
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].message, fmt::format("unable to find window: entity {} does not exist", gone));
  // Finding the text at position 0 makes this a prefix check. The reason that follows the entity
  // is left open here, unlike in the first warning, which is compared whole.
  EXPECT_EQ(warnings[1].message.rfind("unable to find window: entity " + strip.to_string(), 0), 0U);
}

// A miss by id is an ordinary answer here: id 99 gives nullopt from each lookup and leaves no log
// record, in contrast to get_window, which warns. Window 5 is spawned first so that the search for
// 7 has to pass over a window that does not match.
TEST(WindowLookups, ByIdInQueryOrderWithoutLogging) {
  Desktop desktop;
  desktop.window(5);
  const ecs::Entity seven = desktop.window(7);
  logging::Capture capture;
  desktop.lookup([&](const WindowQuery& windows, const ApplicationQuery& applications) {
    EXPECT_EQ(find_window_entity(windows, 7), seven);
    EXPECT_EQ(std::get<1>(*find_window_by_id(windows, 7)), seven);
    EXPECT_EQ(find_window_by_id(windows, 99), std::nullopt);
    EXPECT_EQ(find_window_entity(windows, 99), std::nullopt);
    // The serial number belongs to the application, so this goes from the window to its parent
    // entity; {1, 2} is what Desktop gave the fake.
    EXPECT_EQ(window_application_psn(windows, applications, 7), (ProcessSerialNumber{1, 2}));
    EXPECT_EQ(window_application_psn(windows, applications, 99), std::nullopt);
  });
  // Needs a system of its own, because this lookup is tried with a query that gives mutable
  // access, which lookup() does not offer.
  desktop.world.run_system_once(
      [&](ecs::Query<Window&, ecs::Entity> windows) { EXPECT_EQ(std::get<1>(*find_window_item(windows, 7)), seven); });
  EXPECT_TRUE(capture.records().empty());
}

// Each tuple is a rule's name, its bundle id and its order, the last two optional. The rules are
// added in the order given, which matters because the first match wins.
config::Config rules_config(
    std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::uint32_t>>> rules) {
  config::InnerConfig inner;
  // The table of rules is optional in the configuration. It is created even for an empty list, so
  // "no rules" tests an empty table and not an absent one.
  inner.windows.emplace();
  for (auto& [name, bundle, order] : rules) {
    config::WindowParams rule;
    rule.bundle_id = bundle;
    rule.order = order;
    inner.windows->emplace(name, std::move(rule));
  }
  return config::Config(std::move(inner));
}

// The order of a window's application and the column order of the configuration are one
// rule: the first rule naming the bundle identifier ("" for an application without one) that
// sets order, else the first rule without bundle_id that sets order.
TEST(ApplicationRuleOrder, FollowsTheColumnOrderOfTheRules) {
  using Rules = std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::uint32_t>>>;
  struct Case {
    const char* what;
    std::optional<std::string> bundle_id;
    Rules rules;
    std::optional<std::uint32_t> expected;
  };
  // In the first row a1 names the bundle but sets no order, so it is passed over and a2 gives 3;
  // the generic 9 is not reached. The row with "z" before "m" expects 2, which shows that position
  // decides and not the name.
  const Case cases[] = {
      {"the rule of the bundle that sets order",
       "com.a",
       {{"a1", "com.a", std::nullopt}, {"a2", "com.a", 3}, {"generic", std::nullopt, 9}},
       3},
      {"another bundle never matches", "com.a", {{"b", "com.b", 1}}, std::nullopt},
      {"a rule without bundle when no bundle rule sets order",
       "com.a",
       {{"a", "com.a", std::nullopt}, {"b", "com.b", 1}, {"generic", std::nullopt, 9}},
       9},
      {"an application without bundle id", std::nullopt, {{"a", "com.a", 1}, {"generic", std::nullopt, 4}}, 4},
      {"a rule naming the empty bundle id matches an application without one",
       std::nullopt,
       {{"generic", std::nullopt, 4}, {"empty", "", 2}},
       2},
      {"the empty bundle id names no application that has one", "com.a", {{"empty", "", 2}}, std::nullopt},
      {"the first rule in file order", "com.a", {{"z", "com.a", 2}, {"m", "com.a", 5}}, 2},
      {"no rules", "com.a", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Desktop desktop(c.bundle_id);
    const ecs::Entity w = desktop.window(1);
    const config::Config config = rules_config(c.rules);
    desktop.lookup([&](const WindowQuery& windows, const ApplicationQuery& applications) {
      EXPECT_EQ(application_rule_order(windows, applications, w, config), c.expected) << c.what;
    });
    // The configuration side takes a plain string and returns a plain number, so a missing bundle
    // id is passed as "" and a missing order comes back as kNoOrder. Both sides must agree on
    // every row.
    EXPECT_EQ(config.load()->column_order(c.bundle_id.value_or("")), c.expected.value_or(config::kNoOrder)) << c.what;
  }
}

// Unreadable texts and an unreadable process id are treated differently: a failed identifier or
// role is saved as an empty string, while a failed pid leaves no record at all.
TEST(FindWindowForSnapshot, TheIdentityOfASavedWindow) {
  Desktop desktop;
  const ecs::Entity w = desktop.window(11);
  const ecs::Entity no_pid = desktop.window(12);
  desktop.fake(w).state().identifier = std::unexpected(Error::generic("x"));
  desktop.fake(w).state().role = std::unexpected(Error::generic("x"));
  desktop.fake(w).state().pid = 42;
  desktop.fake(no_pid).state().pid = std::unexpected(Error::invalid_input("can not get pid from AXUIWrapper."));
  desktop.lookup([&](const WindowQuery& windows, const ApplicationQuery& applications) {
    // The bundle id and serial number come from the application, the rest from the window. The
    // title is the one derived from id 11.
    EXPECT_EQ(find_window_for_snapshot(windows, applications, w), (WindowSnapshotRecord{.bundle_id = "com.example.app",
                                                                                        .title = "title 11",
                                                                                        .identifier = "",
                                                                                        .role = "",
                                                                                        .subrole = "AXStandardWindow",
                                                                                        .psn = {1, 2},
                                                                                        .window_id = 11,
                                                                                        .pid = 42}));
    EXPECT_EQ(find_window_for_snapshot(windows, applications, no_pid), std::nullopt);
  });
}

TEST(WindowSetLookup, VisibilityFollowsStateAndDisplayOverlap) {
  struct Case {
    const char* what;
    Position position;
    std::optional<Unmanaged> unmanaged;
    bool visible;
  };
  // The display is 1440 wide and the windows are 400 wide. At x = 1430 only 10 points overlap,
  // less than the minimum of 20 passed to the lookup, so the window does not count as visible.
  const Case cases[] = {
      {"on the display", {100, 100}, std::nullopt, true},
      {"floating on the display", {100, 100}, Unmanaged::Floating, true},
      {"minimized", {100, 100}, Unmanaged::Minimized, false},
      {"hidden", {100, 100}, Unmanaged::Hidden, false},
      {"off every display", {5000, 100}, std::nullopt, false},
      {"a sliver narrower than the minimum", {1430, 100}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Desktop desktop;
    desktop.world.spawn(display(1, {{0, 0}, {1440, 900}}));
    const ecs::Entity w = desktop.window(3, c.position, {400, 300});
    if (c.unmanaged) desktop.world.insert(w, *c.unmanaged);
    desktop.world.run_system_once(
        [&](WindowQuery windows, ApplicationQuery applications, FrameQuery frames, DisplayQuery displays) {
          // The window is passed a second time as the focused one, which is why each record is
          // expected to be focused, even for a minimized or hidden window.
          auto record = window_set_lookup(windows, applications, frames, displays, w, w, 20);
          ASSERT_TRUE(record.has_value()) << c.what;
          EXPECT_EQ(record->visible, c.visible) << c.what;
          EXPECT_EQ(record->floating, c.unmanaged == Unmanaged::Floating) << c.what;
          // Having an Unmanaged component with whatever value ends management, while only Floating
          // sets the floating flag. A minimized window is therefore neither managed nor floating.
          EXPECT_EQ(record->managed, !c.unmanaged.has_value()) << c.what;
          EXPECT_TRUE(record->focused) << c.what;
          // The frame is reported as stored, without clipping to the display: the window at x =
          // 5000 keeps its full 400 by 300.
          EXPECT_EQ(record->frame, (Frame{c.position.x, c.position.y, 400, 300})) << c.what;
          EXPECT_EQ(record->app_name, "Example") << c.what;
          EXPECT_EQ(record->role, "AXWindow") << c.what;
        });
  }
}

}  // namespace params_test
}  // namespace
