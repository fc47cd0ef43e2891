// Focus between the tiled and the floating windows, raising the floating ones, and the
// floating layer of the active Space.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/commands/command_world.h"

namespace {
namespace floating_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;

// Runs the floating-window commands in one Space and compares the focus requests with the raise
// requests they cause. What a command picks depends on three inputs the tests vary: the Space's
// window list in the fake window manager, the focus history, and the frames of the windows. The
// helper run() clears both recordings before it sends a command, so each expectation covers that
// command alone. History entries have to be written before run(), as the choice is made within its
// frame.
Operation op(auto value) { return Operation{value}; }

// The active strip of Space 1 holds T1 and T2; four floating windows on Space 1, F4 wholly
// inside the menu-bar band. The raise requests are recorded.
class Floating : public ::testing::Test {
 protected:
  Floating() {
    display = w.main_display();
    t1 = w.sized(1, 960);
    t2 = w.window(2, IRect::from_origin_size({960, 25}, 960, 700));
    strip = w.strip(display, 1, CommandWorld::singles({t1, t2}));
    f1 = floating(11, IRect::from_origin_size({100, 100}, 300, 300));
    f2 = floating(12, IRect::from_origin_size({500, 100}, 300, 300));
    f3 = floating(13, IRect::from_origin_size({900, 100}, 300, 300));
    // Spans y 0 to 25 and so has no part below the menu bar. It is on the Space like the others,
    // yet must never be raised or focused.
    f4 = floating(14, IRect::from_origin_size({900, 0}, 300, 25));
    // This list decides which windows count as being on the Space. A floating window missing here
    // is no candidate, even if it still exists.
    w.wm->space_windows[1] = {1, 2, 11, 12, 13, 14};
    w.app.init_resource<Raises>();
    // Observers receive an event as it is triggered, so requests are kept in the order they were
    // made, which the tests compare.
    w.app.add_observer([](ecs::Trigger<RaiseFloatingRequest> trigger, ecs::ResMut<Raises> raises) {
      raises->seen.push_back(trigger.event());
    });
    w.focus(t1);
  }
  ecs::Entity floating(WindowId id, IRect frame) {
    const ecs::Entity entity = w.window(id, frame);
    w.world().insert(entity, Unmanaged::Floating);
    return entity;
  }
  struct Raises {
    std::vector<RaiseFloatingRequest> seen;
  };
  std::vector<RaiseFloatingRequest>& raises() { return w.world().resource_mut<Raises>().seen; }
  FocusHistory& history() { return w.world().resource_mut<FocusHistory>(); }
  void run(Operation operation) {
    w.seen().focus.clear();
    raises().clear();
    w.command(std::move(operation));
    w.frame();
  }

  CommandWorld w;
  logging::Capture log;
  ecs::Entity display, strip, t1, t2, f1, f2, f3, f4;
};

// The window about to get the focus is left out of the raise requests. With F2 remembered, F1 and
// F3 are raised and F2 is focused.
TEST_F(Floating, RaiseBringsUpTheOthersThenFocusesTheRememberedOrTheFirst) {
  history().record_floating(1, f2);
  run(op(Operation::RaiseFloating{}));
  EXPECT_THAT(raises(), ElementsAre(RaiseFloatingRequest{f1, false}, RaiseFloatingRequest{f3, false}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{f2, true}));

  // A remembered window now in the menu-bar band only is no candidate.
  history().record_floating(1, f4);
  run(op(Operation::RaiseFloating{}));
  // F4 is remembered but ruled out, so the first candidate, F1, takes the focus and the raises go
  // to F2 and F3.
  EXPECT_THAT(raises(), ElementsAre(RaiseFloatingRequest{f2, false}, RaiseFloatingRequest{f3, false}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{f1, true}));
}

TEST_F(Floating, FocusUnmanagedTakesACandidateAndNothingWithoutOne) {
  history().record_floating(1, f3);
  run(op(Operation::FocusUnmanaged{}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{f3, true}));
  // A floating window has no place in the strip, so nothing is to be reshuffled around it.
  EXPECT_FALSE(w.world().has<ReshuffleAroundMarker>(f3));

  // Only the tiled windows and F4 are left on the Space. F3 is still alive and remembered, but
  // neither fact makes it a candidate.
  w.wm->space_windows[1] = {1, 2, 14};
  run(op(Operation::FocusUnmanaged{}));
  EXPECT_TRUE(w.seen().focus.empty());
}

TEST_F(Floating, FocusManagedAfterTheLastTiledFocusClosedTakesTheFirstColumn) {
  history().record_managed(1, t2);
  run(op(Operation::FocusManaged{}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{t2, true}));

  // The window is taken out of the strip and the history before it is despawned, so that neither
  // names a dead entity when the next command looks for a target.
  w.world().get_mut<LayoutStrip>(strip)->remove(t2);
  history().forget(t2);
  w.world().despawn(t2);
  run(op(Operation::FocusManaged{}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{t1, true}));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(t1));
}

// No layer exists at first, and that counts as being in front: the first toggle creates one with
// front false, as a child of the display.
TEST_F(Floating, TheFirstToggleMakesTheLayerBehindAndTheSecondBringsItToTheFront) {
  history().record_managed(1, t2);
  run(op(Operation::ToggleFloatingLayer{}));
  std::vector<std::pair<FloatingLayer, ecs::Entity>> layers;
  for (auto [layer, parent] : w.world().query<const FloatingLayer&, const ecs::ChildOf&>()) {
    layers.emplace_back(layer, parent.parent);
  }
  EXPECT_THAT(layers, ElementsAre(std::pair{FloatingLayer{1, false}, display}));
  // Sending the layer back is done by raising a tiled window over it. T2 is chosen because the
  // history names it, although T1 has the focus.
  EXPECT_THAT(raises(), ElementsAre(RaiseFloatingRequest{t2, true}));
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::commands", "floating layer -> front: false"));

  run(op(Operation::ToggleFloatingLayer{}));
  EXPECT_EQ(*w.world().query<const FloatingLayer&>().begin(), (FloatingLayer{1, true}));
  // Bringing the layer forward raises the candidates in order, again without F4, and leaves the
  // focus alone.
  EXPECT_THAT(raises(), ElementsAre(RaiseFloatingRequest{f1, false}, RaiseFloatingRequest{f2, false},
                                    RaiseFloatingRequest{f3, false}));
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::commands", "floating layer -> front: true"));
  EXPECT_TRUE(w.seen().focus.empty());
}

TEST_F(Floating, ToTheBackOnAnEmptyStripRaisesNothingButLogs) {
  w.world().get_mut<LayoutStrip>(strip)->columns.clear();
  // The layer is put in place as being in front, so a single toggle sends it back. With no column
  // in the strip there is nothing to raise, but the state still changes and is logged.
  w.world().spawn(FloatingLayer{1, true}, ecs::ChildOf{display});
  run(op(Operation::ToggleFloatingLayer{}));
  EXPECT_TRUE(raises().empty());
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::commands", "floating layer -> front: false"));
}

}  // namespace floating_commands_test
}  // namespace
