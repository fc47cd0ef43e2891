// Native desktops on the simulated desktop: bridged changes through the real bridge, confirmed
// by the census once the window server carried them out, or given up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/desktop.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace desktops_test {

using namespace lumvik;
using lumvik::test::Harness;
using logging::Level;
using ::testing::ElementsAre;
namespace sim = sys::sim;

// Two Spaces with one window each: A names no space and starts on the first, and B is on the
// second because the space key counts from zero.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
spaces = 2
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 100, 500, 600]
[[app.window]]
title = "B"
frame = [100, 100, 500, 600]
space = 1
)");

// census_watch holds a pointer to census_changes, so the object must stay at the address it had
// when start() built the watch. Handing it out in a unique_ptr ensures that.
struct Started {
  Harness h;
  sim::DisplayState display;
  std::unique_ptr<ecs::System> census_watch;
  int census_changes = 0;

  // Counts the frames in which DesktopCensus changed.
  void frame() {
    h.frame();
    census_watch->run(h.world());
  }
  // Advances through frame() and not h.frame(), so census changes are counted on the way. The
  // condition is tested before each frame and again after the last one.
  bool run_until(const std::function<bool()>& done, int frames) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  PendingDesktopOps& ops() { return h.world().resource_mut<PendingDesktopOps>(); }
  DesktopBridgeState& state() { return h.world().resource_mut<DesktopBridgeState>(); }

  // show_space of the display's second Space, registered as the desktop commands do.
  void show_second_space() {
    // A value returned by the bridge means only that the request was accepted. Whether the Space
    // was really shown is left to the SpaceActive check registered below, which the daemon
    // compares with the census.
    auto& bridge = *h.world().get_main_resource_mut<DesktopBridgeBox>();
    const SpaceId target = display.spaces[1];
    // Assumes that the first Space is the one shown now, as it is after start().
    const SpaceId hide[] = {display.spaces[0]};
    // A failure here returns before anything is registered, so the queue stays empty and a later
    // wait for it would end at once.
    ASSERT_TRUE(bridge->show_space(display.uuid, target, hide).has_value());
    register_desktop_op(ops(), PendingDesktopOp(fmt::format("desktop focus {}", target),
                                                DesktopOpCheck{DesktopOpCheck::SpaceActive{target}},
                                                DesktopFollowUp{DesktopFollowUp::SettleOnSpace{target, std::nullopt}},
                                                true));
  }
};

std::unique_ptr<Started> start() {
  auto s = std::make_unique<Started>(Started{Harness::start({.desktop = kDesktop}), {}, {}, 0});
  s->h.settle();
  s->display = sim::displays().front();
  // The system outlives this function, so it captures a pointer into the heap object and not a
  // reference to a local variable.
  int* changes = &s->census_changes;
  s->census_watch = ecs::make_system([changes](ecs::Res<DesktopCensus> census) {
    if (census.is_changed()) ++*changes;
  });
  // A system that has never run sees the resource as changed. This first run uses that up, and the
  // reset below makes the count start from zero for the test.
  s->census_watch->run(s->h.world());
  s->census_changes = 0;
  return s;
}

// Returns the first strip with this id, whether or not it has columns, and nullopt when there is
// none.
std::optional<ecs::Entity> strip_of(Harness& h, SpaceId space) {
  for (auto [entity, strip] : h.world().query<ecs::Entity, const LayoutStrip&>()) {
    if (strip.id == space) return entity;
  }
  return std::nullopt;
}

TEST(NativeDesktops, AShownSpaceIsConfirmedAndSettledOn) {
  auto s = start();
  EXPECT_EQ(s->state().status, BridgeStatus::Available) << "the start-up probe read a property list";
  ASSERT_FALSE(s->h.world().resource<DesktopCensus>().displays.empty());
  const SpaceId target = s->display.spaces[1];
  // The strip is looked up before the switch, so the active marker is later expected on this same
  // entity and not on a strip made in its place.
  const auto target_strip = strip_of(s->h, target);
  ASSERT_TRUE(target_strip.has_value());
  s->show_second_space();
  ASSERT_TRUE(s->run_until([&] { return s->ops().queue.empty(); }, 200));
  EXPECT_EQ(sim::displays().front().current_space, target);
  EXPECT_TRUE(s->state().confirmed);
  EXPECT_TRUE(s->h.log().contains(Level::debug, kDesktopTarget, fmt::format("confirmed desktop op: desktop focus {}", target)));
  EXPECT_TRUE(s->h.world().has<ActiveWorkspaceMarker>(*target_strip));
  // Its first window, when the start-up census put one there, is focused.
  if (auto first = s->h.world().get<LayoutStrip>(*target_strip)->column_head(0)) {
    EXPECT_TRUE(s->h.world().has<FocusedMarker>(*first));
  }
  // One switch must mark the census as changed exactly once. A census rewritten in every frame
  // with equal content would push the count up and wake whatever depends on its changes.
  EXPECT_EQ(s->census_changes, 1);
}

TEST(NativeDesktops, ASystemThatIgnoresBridgedChangesDisablesNativeControlOnce) {
  auto s = start();
  sim::set_bridged_timing_all(sim::BridgedTiming::ignored());
  // Two operations are pending when the timeout comes. Both must leave the queue, while the
  // warning and the flash appear once for the pair.
  s->show_second_space();
  s->show_second_space();
  // Nothing can confirm these operations, so the wait has to outlast the 2 s timeout; hence 400
  // frames here against 200 in the confirmed case.
  ASSERT_TRUE(s->run_until([&] { return s->ops().queue.empty(); }, 400));
  EXPECT_EQ(s->state().status, BridgeStatus::Disabled);
  EXPECT_TRUE(s->state().notice_shown);
  EXPECT_EQ(sim::displays().front().current_space, s->display.spaces[0]);
  const auto warns = s->h.log().records(Level::warn, kDesktopTarget);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].message,
            fmt::format("native macOS Desktop controls disabled: desktop op 'desktop focus {}' timed out after 2s with "
                        "no OS confirmation. Read-only Desktop queries and Lumvik virtual workspaces remain active.",
                        s->display.spaces[1]));
  std::size_t flashes = 0;
  for (const FlashMessage& flash : s->h.world().query<const FlashMessage&>()) {
    flashes += flash.text == "Native Desktop controls unavailable on this macOS" ? 1 : 0;
  }
  EXPECT_EQ(flashes, 1u);
}

// A window that a pending check names is closed before the change was ever confirmed: the
// give-up resyncs and native control stays on.
TEST(NativeDesktops, AClosedWindowDoesNotSwitchNativeControlOff) {
  auto s = start();
  const auto a = static_cast<WindowId>(s->h.window_id("A"));
  sim::set_bridged_timing_all(sim::BridgedTiming::ignored());
  auto& bridge = *s->h.world().get_main_resource_mut<DesktopBridgeBox>();
  const WindowId moved[] = {a};
  // The ignored request is still accepted, so the failure shows only later, through the check that
  // is never met.
  ASSERT_TRUE(bridge->move_windows_to_space(moved, s->display.spaces[1]).has_value());
  register_desktop_op(s->ops(), PendingDesktopOp("desktop move to 2",
                                                 DesktopOpCheck{DesktopOpCheck::WindowsOnSpaces{{a}, {s->display.spaces[1]}}},
                                                 std::nullopt, true));
  // The operation spends one frame pending while A still exists, so the close hits a check already
  // under way.
  s->frame();
  s->h.close_window("A");
  ASSERT_TRUE(s->run_until([&] { return s->ops().queue.empty(); }, 400));
  // A closed window explains why its move was never confirmed, so this timeout is no evidence that
  // the system ignores bridged changes. Compare the previous test, where the same timeout ends
  // native control.
  EXPECT_NE(s->state().status, BridgeStatus::Disabled);
  EXPECT_TRUE(s->h.log().contains(Level::warn, kDesktopTarget,
                                  "desktop op 'desktop move to 2' timed out after 2s; resyncing census"));
}

// The display that was to take the windows of a vacated Space is gone when the move is
// confirmed: the Space is still destroyed, and its windows stay in their strip.
TEST(NativeDesktops, AVacatedSpaceWithoutItsDisplayKeepsItsWindowsInAStrip) {
  auto s = start();
  const SpaceId vacated = s->display.spaces[1];
  const auto b = lumvik::test::entity_of(s->h, "B");
  ASSERT_TRUE(b.has_value());
  const auto strip = strip_of(s->h, vacated);
  ASSERT_TRUE(strip.has_value());
  ASSERT_TRUE(s->h.world().get<LayoutStrip>(*strip)->contains(*b));
  // An id that the simulated display does not have, so the follow-up finds no display to give the
  // windows to.
  const DisplayId gone = 999;
  // The check lists no windows and no Spaces, so there is nothing to wait for and it counts as
  // confirmed. That leads straight to the DestroyVacated follow-up, the part under test.
  register_desktop_op(s->ops(), PendingDesktopOp("desktop move", DesktopOpCheck{DesktopOpCheck::WindowsOnSpaces{{}, {}}},
                                                 DesktopFollowUp{DesktopFollowUp::DestroyVacated{
                                                     {static_cast<WindowId>(s->h.window_id("B"))}, vacated, 777,
                                                     std::nullopt, gone, false}},
                                                 true));
  ASSERT_TRUE(s->run_until([&] { return s->ops().queue.empty(); }, 400));
  s->h.settle();
  EXPECT_TRUE(s->h.log().contains(
      Level::warn, kDesktopTarget,
      fmt::format("no display {} to take the windows of vacated space {}; leaving them in place", gone, vacated)));
  // Two Spaces at the start, one left: the missing display must not keep the vacated Space alive.
  EXPECT_EQ(sim::displays().front().spaces, (std::vector<std::uint64_t>{s->display.spaces[0]})) << "destroyed";
  bool held = false;
  // Any strip will do, because what matters is that B is not dropped from the layout when its
  // Space goes. The entity was taken before the destruction, so this is the same B and not a new
  // record of it.
  for (const LayoutStrip& any : s->h.world().query<const LayoutStrip&>()) held = held || any.contains(*b);
  EXPECT_TRUE(held) << "B is in a strip";
  EXPECT_NE(s->state().status, BridgeStatus::Disabled);
}

}  // namespace desktops_test
}  // namespace
