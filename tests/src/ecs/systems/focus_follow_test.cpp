// What follows a focus change in a world over the fakes: the pointer moved to the visible
// part of the newly focused window, click markers consumed, and the raise order of a
// floating raise.
#include "src/ecs/systems/focus_follow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace focus_follow_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kTarget = "lumvik::ecs::focus";

class FollowFocus : public observer_test::ObserverWorld {
 protected:
  // A tiled window of 100 × 100 whose slot in the strip (at (0, 25)) is `slot`.
  ecs::Entity slotted(WindowId id, IVec2 slot) {
    const ecs::Entity e = tile(id, {{0, 25}, {100, 125}});
    world.insert(e, LayoutPosition{slot.x, slot.y});
    return e;
  }
  void gain_focus(ecs::Entity window) {
    world.insert(window, FocusedMarker{});
    follow->run(world);
  }
  std::size_t click_markers() { return world.query<const ClickFocusMarker&>().count(); }

  std::unique_ptr<ecs::System> follow = ecs::make_system(ecs::sys<mouse_follows_focus>);
};

TEST_F(FollowFocus, AVisiblePartOf50By50LeavesThePointerAnd51By50MovesIt) {
  // The strip's y is 25, so a slot y of 1005 puts the window's top at 1030: 50 points show
  // above the display's bottom edge.
  gain_focus(slotted(1, {1870, 1005}));
  EXPECT_THAT(wm->warps, IsEmpty()) << "50 × 50: 5000 is not more than 5000";
  gain_focus(slotted(2, {1869, 1005}));
  EXPECT_THAT(wm->warps, ElementsAre(IVec2{1894, 1055})) << "the centre of (1869, 1030)-(1920, 1080), truncated";
}

TEST_F(FollowFocus, APointerFocusAFloatingWindowOrTheOptionOffLeaveThePointer) {
  const ecs::Entity a = slotted(1, {100, 100});
  world.resource_mut<FocusFollowsMouse>().window_id = 1;
  gain_focus(a);
  world.resource_mut<FocusFollowsMouse>().window_id.reset();
  gain_focus(window(2));  // in no strip
  use_config("[options]\nmouse_follows_focus = false\n");
  gain_focus(slotted(3, {200, 100}));
  EXPECT_THAT(wm->warps, IsEmpty());
}

TEST_F(FollowFocus, AClickKeepsThePointerWhereItIsAndEveryMarkerIsConsumed) {
  logging::Capture capture;
  const ecs::Entity a = slotted(1, {100, 100});
  const ecs::Entity b = slotted(2, {300, 100});
  world.spawn(ClickFocusMarker{b});
  world.spawn(ClickFocusMarker{a});
  world.spawn(ClickFocusMarker{b});
  gain_focus(a);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Suppressing center mouse after a click"));
  EXPECT_THAT(wm->warps, IsEmpty());
  EXPECT_EQ(click_markers(), 0u);

  // Stale markers of other windows are consumed too, and the pointer then moves.
  world.spawn(ClickFocusMarker{a});
  world.spawn(ClickFocusMarker{a});
  gain_focus(b);
  EXPECT_EQ(click_markers(), 0u);
  EXPECT_THAT(wm->warps, ElementsAre(IVec2{350, 175}));
}

TEST_F(FollowFocus, WithoutAutoCenterThePointerGoesWhereTheSlidingStripPutsTheWindow) {
  world.insert(strip, RepositionMarker{-200, 25});
  gain_focus(slotted(1, {400, 100}));
  EXPECT_THAT(wm->warps, ElementsAre(IVec2{250, 175})) << "strip target -200 plus slot 400";
}

// ---- raising floating windows ------------------------------------------------------------

class RaiseFloating : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    world.add_observer(ecs::sys<raise_floating_trigger>);
    tile(1, {{0, 25}, {500, 1080}});
    tile(2, {{1870, 25}, {2370, 1080}});  // 50 points on the display
    tile(3, {{1869, 25}, {2369, 1080}});  // 51 points
    floating = window(9, {{200, 200}, {600, 600}});
    world.insert(floating, Unmanaged::Floating);
    requested = window(10, {{300, 300}, {700, 700}});
    world.insert(requested, Unmanaged::Floating);
    elsewhere = window(11, {{300, 1200}, {700, 1500}});  // below the display
    world.insert(elsewhere, Unmanaged::Floating);
    wm->space_windows[kSpace] = {9, 10, 11};
  }
  void raise(bool restack) {
    calls->clear();
    world.trigger(RaiseFloatingRequest{requested, restack});
  }

  ecs::Entity floating, requested, elsewhere;
};

TEST_F(RaiseFloating, TheRequestedWindowIsRaisedLast) {
  raise(false);
  EXPECT_THAT(*calls, ElementsAre(10)) << "without restack only the window";
  raise(true);
  EXPECT_THAT(*calls, ElementsAre(1, 3, 9, 10)) << "the tiled windows showing more than 50 points, then the "
                                                   "floating layer on the display";
  world.spawn(FloatingLayer{kSpace, true});
  raise(true);
  EXPECT_THAT(*calls, ElementsAre(1, 3, 9, 10)) << "the floating layer in front";
}

TEST_F(RaiseFloating, AFloatingLayerBehindIsNotRaised) {
  world.spawn(FloatingLayer{kSpace + 1, true});
  world.spawn(FloatingLayer{kSpace, false});
  raise(true);
  EXPECT_THAT(*calls, ElementsAre(1, 3, 10));
}

TEST_F(RaiseFloating, AGoneWindowRaisesNothing) {
  world.despawn(requested);
  raise(true);
  EXPECT_THAT(*calls, IsEmpty());
}

}  // namespace focus_follow_test
}  // namespace
