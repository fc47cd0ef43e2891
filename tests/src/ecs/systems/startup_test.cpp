// The start-up chain in worlds: displays and strips over the fake facade, the gathering of the
// first events over the simulated desktop's processes.
#include "src/ecs/systems/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/display.h"
#include "src/ecs/events.h"
#include "src/util/channel.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace {
namespace startup_test {

using namespace lumvik;
using logging::Level;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs the start-up systems singly in small worlds and checks the entities, resources and log
// records they leave. The StartupWorld tests describe displays, Spaces and the active display to
// the fake window manager, run spawn_initial_strip, and read the strips back as comparable values;
// spawn_default_workspaces then adds rows to strips that already exist. The Gathering tests queue
// events in a channel and run gather_existing_processes, which reads until ProcessesLoaded, an
// Exit or a closed channel. What was queued, and in which order, decides which processes are
// spawned and whether the program is asked to quit.
constexpr std::string_view kSystems = "lumvik::ecs::systems";

using test::config_of;

manager::PresentDisplay present(DisplayId id, IRect bounds, std::int32_t menubar, std::vector<std::uint64_t> spaces) {
  manager::Display display;
  display.id = id;
  display.bounds = bounds;
  display.menubar_height = menubar;
  return {display, std::move(spaces)};
}

// One strip as the tests compare it.
struct StripView {
  std::uint64_t space = 0;
  std::uint32_t row = 0;
  IVec2 origin;
  bool active = false;
  bool selected = false;
  bool operator==(const StripView&) const = default;
  // Lets a failed ElementsAre print the strip in words. It is a friend inside the struct so that
  // the test library finds it by argument-dependent lookup.
  friend std::ostream& operator<<(std::ostream& os, const StripView& s) {
    return os << "{space " << s.space << " row " << s.row << " at " << s.origin.x << "," << s.origin.y
              << (s.active ? " active" : "") << (s.selected ? " selected" : "") << "}";
  }
};

class StartupWorld : public ::testing::Test {
 protected:
  StartupWorld() {
    auto facade = fakes::FakeWindowManager::make();
    // The shared state has to be taken before the facade moves into the resource, since the local
    // pointer is empty afterwards. Tests change the platform's answers through it.
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.add_messages<ecs::AppExit>();
    // Registered before a display is spawned, so that no request is missed. The entities are kept
    // in the order of their requests, which the tests compare too.
    world.add_observer([this](ecs::Trigger<DisplayGeometryRequest> trigger) { measured.push_back(trigger.entity()); });
  }

  void spawn_displays() { world.run_system_once(ecs::sys<spawn_initial_strip>); }

  std::optional<ecs::Entity> display_entity(DisplayId id) {
    for (auto [entity, display] : world.query<ecs::Entity, const manager::Display&>()) {
      if (display.id == id) return entity;
    }
    return std::nullopt;
  }

  std::vector<StripView> strips_of(DisplayId id) {
    std::vector<StripView> views;
    const auto parent = display_entity(id);
    for (auto [strip, position, child_of, active, selected] :
         world.query<const LayoutStrip&, const Position&, const ecs::ChildOf&, ecs::Has<ActiveWorkspaceMarker>,
                     ecs::Has<SelectedVirtualMarker>>()) {
      // A display that was not spawned gives an empty list, so a test for missing strips should
      // also check the display entity itself.
      if (!parent || child_of.parent != *parent) continue;
      views.push_back({strip.id, strip.virtual_index, {position.x, position.y}, active, selected});
    }
    return views;
  }

  std::vector<std::uint64_t> layers_of(DisplayId id) {
    std::vector<std::uint64_t> spaces;
    const auto parent = display_entity(id);
    for (auto [layer, child_of] : world.query<const FloatingLayer&, const ecs::ChildOf&>()) {
      // Layers that are not in front are left out, so an expected Space in the list also proves
      // that its layer has `front` set.
      if (parent && child_of.parent == *parent && layer.front) spaces.push_back(layer.space_id);
    }
    return spaces;
  }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::vector<ecs::Entity> measured;
};

TEST_F(StartupWorld, TwoDisplaysKeepTheActiveStripOnTheActiveDisplay) {
  wm->displays = {present(1, {{0, 0}, {1728, 1117}}, 24, {10, 11}), present(2, {{1728, -200}, {3648, 880}}, 24, {20})};
  // Space 11 is the second Space of display 1, so the active strip cannot be found by simply
  // taking the first one.
  wm->current_spaces = {{1, 11}, {2, 20}};
  wm->active_display = 1;  // the first display shows the active menu bar; the last one spawned must not win
  spawn_displays();

  // The origin is the display's top-left corner moved down by the menu bar: 0 + 24 = 24 here and
  // -200 + 24 = -176 on display 2. The current Space of the active display is active; Space 20 is
  // current as well, but its display is not the active one, so its strip is only selected.
  EXPECT_THAT(strips_of(1), ElementsAre(StripView{10, 0, {0, 24}, false, true}, StripView{11, 0, {0, 24}, true, false}));
  EXPECT_THAT(strips_of(2), ElementsAre(StripView{20, 0, {1728, -176}, false, true}));
  EXPECT_TRUE(world.has<ActiveDisplayMarker>(*display_entity(1)));
  EXPECT_FALSE(world.has<ActiveDisplayMarker>(*display_entity(2)));
  EXPECT_THAT(layers_of(1), ElementsAre(10, 11));
  EXPECT_THAT(layers_of(2), ElementsAre(20));
  EXPECT_THAT(measured, ElementsAre(*display_entity(1), *display_entity(2)));
}

TEST_F(StartupWorld, AnUnreadableCurrentSpaceSkipsOnlyThatDisplaysStrips) {
  logging::Capture capture;
  wm->displays = {present(1, {{0, 0}, {1728, 1117}}, 24, {10}), present(2, {{1728, 0}, {3648, 1080}}, 24, {20})};
  // Display 1 has no entry, so asking for its current Space fails. Display 2 comes later in the
  // list and must still get its strip and its layer.
  wm->current_spaces = {{2, 20}};
  wm->active_display = 2;
  spawn_displays();

  ASSERT_TRUE(display_entity(1).has_value()) << "the display keeps its entity";
  EXPECT_TRUE(strips_of(1).empty());
  EXPECT_TRUE(layers_of(1).empty());
  EXPECT_THAT(strips_of(2), ElementsAre(StripView{20, 0, {1728, 24}, true, false}));
  // Both displays are measured, even the one left without strips.
  EXPECT_THAT(measured, ElementsAre(*display_entity(1), *display_entity(2)));
  const auto warnings = capture.records(Level::warn, kSystems);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].message, ::testing::HasSubstr("current space of display 1 unavailable"));
  EXPECT_THAT(warnings[0].message, ::testing::HasSubstr("can not create uuid from 1."));
}

TEST_F(StartupWorld, WithoutAnActiveDisplayNothingIsSpawned) {
  logging::Capture capture;
  wm->displays = {present(1, {{0, 0}, {1728, 1117}}, 24, {10})};
  wm->current_spaces = {{1, 10}};
  // No active display was set, which ends the system before it spawns even the display it knows
  // about.
  spawn_displays();
  EXPECT_FALSE(display_entity(1).has_value());
  EXPECT_TRUE(capture.contains(Level::error, kSystems, "Unable to get active display id!"));
}

TEST_F(StartupWorld, DefaultWorkspacesAddRowsAtTheFirstRowsOrigin) {
  struct Case {
    std::string config;
    std::vector<std::uint32_t> rows_of_space_10;
  };
  // The number is the total of rows per Space, not the number added: 3 gives rows 0, 1 and 2. Zero
  // and an absent setting both leave the one row that is already there.
  const std::vector<Case> cases = {
      {"default_workspaces = 3\n", {0, 1, 2}},
      {"default_workspaces = 1\n", {0}},
      {"default_workspaces = 0\n", {0}},
      {"", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::vector<ecs::Entity> displays;
    // The entities are collected first and despawned afterwards, so that the query is not walked
    // while its entities disappear.
    for (auto [entity, display] : world.query<ecs::Entity, const manager::Display&>()) displays.push_back(entity);
    for (const ecs::Entity display : displays) world.despawn(display);  // with its strips
    wm->displays = {present(2, {{1728, -200}, {3648, 880}}, 24, {10, 11})};
    wm->current_spaces = {{2, 10}};
    wm->active_display = 2;
    spawn_displays();
    // The configuration of this case must be in place before the next system runs, because the
    // number of rows comes from it.
    world.insert_resource(config_of(c.config));
    world.run_system_once(ecs::sys<spawn_default_workspaces>);

    const auto strips = strips_of(2);
    // The display has two Spaces and each gets the same rows, so a setting of 3 makes 2 * 3 = 6
    // strips.
    EXPECT_EQ(strips.size(), 2 * c.rows_of_space_10.size());
    std::vector<std::uint32_t> rows;
    for (const StripView& s : strips) {
      if (s.space == 10) rows.push_back(s.row);
      EXPECT_EQ(s.origin, (IVec2{1728, -176}));
      if (s.row > 0) {
        EXPECT_FALSE(s.active || s.selected) << s;
      }
    }
    EXPECT_EQ(rows, c.rows_of_space_10);
  }
}

// ---- gathering the first events --------------------------------------------------------

sys::sim::AppSpec app_spec(std::string name, std::optional<std::string> bundle, long policy = 0) {
  sys::sim::AppSpec a;
  a.name = std::move(name);
  a.bundle_id = std::move(bundle);
  a.activation_policy = policy;
  return a;
}

class Gathering : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::sim::Scenario s;
    s.displays = {sys::sim::DisplaySpec{}};
    // Editor and Mail have policy 0. Agent has policy 1, which the gathering treats as not
    // observable yet.
    s.apps = {app_spec("Editor", "org.example.editor"), app_spec("Mail", "org.example.mail"),
              app_spec("Agent", "org.example.agent", 1)};
    sys::sim::reset(s);
    sys::run_test_resets();
    auto [tx, rx] = util::make_channel<Event>();
    sender.emplace(std::move(tx), std::make_shared<EventLoopWaker>());
    world.insert_main_resource(EventReceiver(std::move(rx)));
    world.add_messages<ecs::AppExit>();
    manager::Display display;
    display.id = 1;
    display_entity = world.spawn(display);
  }

  // A failed assertion here leaves only this helper, not the test that called it.
  void send(Event event) { ASSERT_TRUE(sender->send(std::move(event)).has_value()); }
  void launched(std::string_view name) {
    // The name must be one from the scenario, since the looked-up pid is used without a check. The
    // event identifies the process by the two halves of its serial number.
    const auto state = sys::sim::app(*sys::sim::pid_of(name));
    send(Event{Event::ApplicationLaunched{{state->psn_high, state->psn_low}, WorkspaceObserver{}}});
  }
  void gather() { world.run_system_once(ecs::sys<gather_existing_processes>); }

  // Names of the process entities in entity order, "*" after those with ExistingMarker.
  std::vector<std::string> processes() {
    std::vector<std::string> names;
    for (auto [process, existing] : world.query<const BProcess&, ecs::Has<ExistingMarker>>()) {
      names.push_back(process->name() + (existing ? "*" : ""));
    }
    return names;
  }
  std::size_t exits() { return world.resource<ecs::Messages<ecs::AppExit>>().len(); }

  ecs::World world;
  // Optional so that a test can destroy the sender, which closes the channel while the receiver
  // stays in the world.
  std::optional<EventSender> sender;
  ecs::Entity display_entity;
};

TEST_F(Gathering, ProcessesAreSpawnedLastFirstAndTheConfigurationInstalled) {
  logging::Capture capture;
  send(Event{Event::InitialConfig{config_of("[options]\nmenubar_height = 30\n")}});
  launched("Editor");
  launched("Mail");
  launched("Agent");
  send(Event{Event::ProcessesLoaded{}});
  send(Event{Event::MissionControlExit{}});  // after the end: left in the channel
  gather();

  // The launches came as Editor, Mail, Agent and the entities stand in the reverse order. Agent
  // gets its entity too, but without ExistingMarker.
  EXPECT_THAT(processes(), ElementsAre("Agent", "Mail*", "Editor*"));
  ASSERT_TRUE(world.has_resource<config::Config>());
  EXPECT_EQ(world.get<manager::Display>(display_entity)->configured_menubar_height, 30);
  EXPECT_EQ(exits(), 0u);
  EXPECT_TRUE(capture.contains(Level::debug, kSystems,
                               "Existing application 'Agent' is not observable yet, watching its activation policy."));
  EXPECT_TRUE(capture.contains(Level::debug, kSystems, "Adding existing process Mail"));
  auto left = world.get_main_resource_mut<EventReceiver>()->try_receive();
  // Reading stopped at ProcessesLoaded, so the event sent after it can still be received.
  ASSERT_TRUE(std::holds_alternative<Event>(left));
}

TEST_F(Gathering, AnExitBeforeTheEndInstallsTheConfigurationAndSpawnsNothing) {
  send(Event{Event::InitialConfig{config_of("")}});
  launched("Editor");
  // Exit outweighs the launch queued before it: Editor is not spawned either, although the
  // configuration sent first is installed.
  send(Event{Event::Exit{}});
  launched("Mail");
  send(Event{Event::ProcessesLoaded{}});
  gather();
  EXPECT_TRUE(processes().empty());
  EXPECT_TRUE(world.has_resource<config::Config>());
  EXPECT_EQ(exits(), 1u);
}

TEST_F(Gathering, StrayEventsWarnAndTheLastConfigurationWins) {
  logging::Capture capture;
  send(Event{Event::InitialConfig{config_of("[options]\nmenubar_height = 10\n")}});
  // An event that does not belong here is logged and skipped. Reading goes on, so the second
  // configuration still arrives and its 20 replaces the 10.
  send(Event{Event::ThemeChanged{}});
  send(Event{Event::InitialConfig{config_of("[options]\nmenubar_height = 20\n")}});
  send(Event{Event::ProcessesLoaded{}});
  gather();
  EXPECT_EQ(world.get<manager::Display>(display_entity)->configured_menubar_height, 20);
  EXPECT_TRUE(capture.contains(Level::warn, kSystems, "Stray event during initial process gathering: ThemeChanged"));
}

TEST_F(Gathering, AnInstalledConfigurationWinsAndAManagingRuleForcesAProcess) {
  logging::Capture capture;
  // This resource is there before the gathering starts, so the 40 from the channel is ignored. Its
  // rule also gives Agent the ExistingMarker that policy 1 would deny it.
  world.insert_resource(config_of("[windows.agent]\ntitle = \"\"\nbundle_id = \"org.example.agent\"\nmanage = true\n"));
  send(Event{Event::InitialConfig{config_of("[options]\nmenubar_height = 40\n")}});
  launched("Agent");
  send(Event{Event::ProcessesLoaded{}});
  gather();
  EXPECT_THAT(processes(), ElementsAre("Agent*"));
  EXPECT_FALSE(world.get<manager::Display>(display_entity)->configured_menubar_height.has_value())
      << "the installed configuration sets no menu-bar height";
  EXPECT_TRUE(capture.contains(Level::debug, kSystems,
                               "Forcing management of existing process 'Agent' despite unobservable policy."));
}

TEST_F(Gathering, AClosedChannelCountsAsQuit) {
  launched("Editor");
  // The launch is still in the channel, but without a ProcessesLoaded after it the list is
  // incomplete and nothing is spawned.
  sender.reset();
  gather();
  EXPECT_TRUE(processes().empty());
  EXPECT_EQ(exits(), 1u);
}

}  // namespace startup_test
}  // namespace
