// Mission Control and the appearance, in a world over the fakes.
#include "src/ecs/systems/system_states.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace system_states_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the Mission Control system and the theme system over fake platform state and checks what
// they leave in the world. Each test arranges windows and the fake's answers, queues an event with
// send and calls run, which runs the system once and then rotates the messages. Each system is
// built once per test, so whatever it remembers carries over between runs. Results are read from
// resources, the strip, the recorded dim calls and the log.
constexpr std::string_view kTarget = "lumvik::ecs::triggers";

class MissionControl : public observer_test::ObserverWorld {
 protected:
  void run() {
    trigger->run(world);
    world.update_messages();
  }
  std::vector<ecs::Entity> all_windows() { return world.get<LayoutStrip>(strip)->all_windows(); }
  std::unique_ptr<ecs::System> trigger = ecs::make_system(ecs::sys<mission_control_trigger>);
};

TEST_F(MissionControl, ShownItHoldsTheFlagAndEndsEverySwipe) {
  world.insert(strip, Scrolling{});
  for (Event event : {Event{Event::MissionControlShowAllWindows{}}, Event{Event::MissionControlShowFrontWindows{}},
                      Event{Event::MissionControlShowDesktop{}}}) {
    // The previous event removed Scrolling and set the flag, so both are put back; otherwise the
    // second and third events would pass without doing anything.
    world.insert(strip, Scrolling{});
    world.resource_mut<MissionControlActive>().value = false;
    send(std::move(event));
    run();
    EXPECT_TRUE(world.resource<MissionControlActive>().value);
    EXPECT_FALSE(world.has<Scrolling>(strip));
  }
  send(Event{Event::MissionControlExit{}});
  run();
  EXPECT_FALSE(world.resource<MissionControlActive>().value);
}

TEST_F(MissionControl, AtExitAWindowThatLeftTheSpaceLeavesItsStripWithTheColumnsKeptAroundTheFocus) {
  logging::Capture capture;
  const ecs::Entity a = tile(1, {{0, 25}, {600, 1080}});
  const ecs::Entity b = tile(2, {{600, 25}, {1200, 1080}});
  const ecs::Entity c = tile(3, {{1200, 25}, {1800, 1080}});
  world.insert(c, FocusedMarker{});
  // At x -600 the columns show at -600, 0 and 600. Once A is gone, C's offset in the strip falls
  // from 1200 to 600, so the strip has to move to 0 for C to stay at 600.
  world.get_mut<Position>(strip)->x = -600;  // scrolled: A is off screen on the left
  wm->space_windows[kSpace] = {2, 3};  // 1 was dragged to another Space
  send(Event{Event::MissionControlExit{}});
  run();
  EXPECT_THAT(all_windows(), ElementsAre(b, c));
  EXPECT_TRUE(world.contains(a));
  EXPECT_EQ(capture.records(logging::Level::debug, kTarget).size(), 1u);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget,
                               fmt::format("window 1 {} moved, removing from workspace {}", a, kSpace)));
  // The focused column stays where it stands on screen: the strip moves right by the width
  // that left on its left.
  EXPECT_EQ(world.get<Position>(strip)->x, 0);
  EXPECT_THAT(synthesized, IsEmpty());
}

TEST_F(MissionControl, TabMembersCountAsMovedOnlyWithTheirWholeGroup) {
  struct Case {
    const char* what;
    std::vector<WindowId> listed;
    std::vector<WindowId> kept;
  };
  const Case cases[] = {
      {"a native tab group lists its shown tab only", {1, 4}, {1, 2, 3, 4, 5}},
      {"a group none of whose members is listed goes whole", {4}, {4, 5}},
      {"a hidden tab of a stack shown as tabs stays; its shown member goes", {1, 2, 3}, {1, 2, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case removes windows from the strip, so the next one starts from a new strip, stored in
    // the fixture because all_windows reads it there.
    world.despawn(strip);
    LayoutStrip layout;
    layout.id = kSpace;
    strip = world.spawn(layout, Position{0, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    std::map<WindowId, ecs::Entity> e;
    for (WindowId id : {1, 2, 3, 4, 5, 6}) e[id] = window(id);
    LayoutStrip& s = *world.get_mut<LayoutStrip>(strip);
    s.columns.push_back(Column::tabs({e[1], e[2], e[3]}));
    s.columns.push_back(Column::single(e[4]));
    s.columns.push_back(Column::stack({StackCell::window(e[5]), StackCell::window(e[6])}));
    // Both members are paired with 6, the shown one. No case lists 5 or 6: 6 goes each time, while
    // 5 stays because a hidden tab's absence from the list proves nothing.
    s.tabbed_stacks = {{e[5], e[6]}, {e[6], e[6]}};
    wm->space_windows[kSpace] = c.listed;
    send(Event{Event::MissionControlExit{}});
    run();
    std::vector<WindowId> kept;
    // Ids are collected in strip order, so the comparison checks order as well as membership.
    for (const ecs::Entity w : all_windows()) {
      for (const auto& [id, entity] : e) {
        if (entity == w) kept.push_back(id);
      }
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// ---- the appearance ----------------------------------------------------------------------

class Theme : public observer_test::ObserverWorld {
 protected:
  void run() {
    trigger->run(world);
    world.update_messages();
  }
  // The notification carries no appearance, so the system has to look the style up when it runs.
  // An unset style stands for light.
  void changed(bool dark) {
    sys::sim::set_interface_style(dark ? std::optional<std::string>("Dark") : std::nullopt);
    send(Event{Event::ThemeChanged{}});
  }
  std::unique_ptr<ecs::System> trigger = ecs::make_system(ecs::sys<theme_change_trigger>);
};

TEST_F(Theme, EveryWindowButTheFocusedOneTakesTheOpacityOfTheNewAppearance) {
  logging::Capture capture;
  use_config("[decorations.inactive.dim]\nopacity = 0.8\nopacity_night = 0.6\n");
  tile(1);
  world.insert(tile(2), FocusedMarker{});
  // A floating window is dimmed like the tiled 1; only the focused 2 is left out.
  world.insert(window(3), Unmanaged::Floating);
  changed(true);
  changed(true);  // one change, two notifications
  run();
  EXPECT_TRUE(world.resource<DarkMode>().value);
  using Dim = std::pair<std::vector<WindowId>, float>;
  EXPECT_THAT(wm->dims, ElementsAre(Dim{{1, 3}, 0.6f}));
  EXPECT_EQ(capture.records(logging::Level::info, kTarget).size(), 1u);
  EXPECT_TRUE(capture.contains(logging::Level::info, kTarget, "System theme changed: dark_mode=true"));

  changed(false);
  run();
  // The fake keeps adding to dims, so the first call is still listed; the light appearance takes
  // opacity, 0.8, instead of opacity_night.
  EXPECT_THAT(wm->dims, ElementsAre(Dim{{1, 3}, 0.6f}, Dim{{1, 3}, 0.8f}));
}

TEST_F(Theme, WithoutADimSettingOnlyTheFlagChanges) {
  tile(1);
  changed(true);
  run();
  EXPECT_TRUE(world.resource<DarkMode>().value);
  EXPECT_THAT(wm->dims, IsEmpty());
}

}  // namespace system_states_test
}  // namespace
