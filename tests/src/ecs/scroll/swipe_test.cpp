// Swipes and scroll steps moving the active strip, the physics chain frame by frame, the end of
// a swipe and the two observers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "src/ecs/scroll.h"
#include "tests/src/ecs/scroll/scroll_world.h"

namespace lumvik::scroll_test {
namespace {
namespace swipe_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds touchpad and scroll events to a strip of five columns, then checks its Scrolling component
// and its Position. Events queued with swipe() or input() take effect in the next frame(); tests
// of a single stage step the clocks and run that one system by hand. A swipe ends when Scrolling
// is removed, and the removal can itself move the strip, so tests that start a second scenario on
// the same strip set its Position again. Positive finger travel moves the strip left: on the
// 1920-wide area a swipe of 0.1 gives -0.1 * 1920 * 1.75 = -336 points.
class Swipes : public ScrollWorld {
 protected:
  void SetUp() override {
    ScrollWorld::SetUp();
    // The columns are 800 wide with heads at 0, 800 and so on up to 3200. At -3200 the last column
    // touches the left edge; at 1920 - 800 = 1120 the first one touches the right edge.
    columns(5);  // bounds [-3200, 1120] on the 1920-wide usable area
  }
  // Picks the MouseMoved events out of what was synthesized, in order, and passes over other
  // kinds, so a test can count pointer moves as well as check where they went.
  std::vector<std::pair<double, double>> pointer_moves() {
    std::vector<std::pair<double, double>> points;
    for (const Event& e : synthesized) {
      if (const auto* moved = std::get_if<Event::MouseMoved>(&e.value)) points.emplace_back(moved->point.x, moved->point.y);
    }
    return points;
  }
};

TEST_F(Swipes, FingerTravelAndScrollStepsMoveTheStrip) {
  swipe(0.1);
  frame();
  ASSERT_NE(scrolling(), nullptr);
  EXPECT_DOUBLE_EQ(scrolling()->position, -336.0);
  EXPECT_EQ(strip_x(), -336);
  EXPECT_TRUE(scrolling()->touching);
  EXPECT_TRUE(scrolling()->swiped);
  EXPECT_EQ(scrolling()->bounds, (Scrolling::Range{-3200, 1120})) << "bounds set in the frame of the insertion";

  // A new Scrolling starts from the strip's Position, so both are reset; otherwise the ten steps
  // of 20.412 points would count from -336 instead of 0.
  world.remove<Scrolling>(strip);
  world.get_mut<Position>(strip)->x = 0;
  for (int i = 0; i < 10; ++i) input(Event{Event::Scroll{1.0}});
  frame();
  ASSERT_NE(scrolling(), nullptr);
  EXPECT_NEAR(scrolling()->position, -204.12, 1e-9);
  EXPECT_EQ(strip_x(), -204);
  EXPECT_FALSE(scrolling()->swiped);
}

TEST_F(Swipes, VelocityIsMeasuredFromTimedEventsAndBlended) {
  // Two timed swipes of 0.02 in 0.01 s each measure 3.5; blended into 0.5 they give 1.4.
  world.insert(strip, Scrolling{std::nullopt, {}, 0.5, 0.0, true, true});
  // Together the events travel 0.04 in 0.02 s, and 2 * 1.75 = 3.5. The blend takes three tenths of
  // the difference, 0.5 + 0.3 * (3.5 - 0.5) = 1.4, once for the frame; blending per event would
  // reach 2.03.
  swipe(0.02, 0.01);
  swipe(0.02, 0.01);
  frame();
  EXPECT_NEAR(scrolling()->velocity, 1.4, 1e-12);

  // An event under 0.004 s moves the strip but is left out of the velocity.
  world.remove<Scrolling>(strip);
  world.get_mut<Position>(strip)->x = 0;
  swipe(0.02, 0.01);
  swipe(0.02, 0.003);
  frame();
  // Without an earlier velocity the measured 3.5 is taken whole, not blended up from zero, which
  // would give 1.05. The position counts both events: 0.04 * 1920 * 1.75 = 134.4.
  EXPECT_NEAR(scrolling()->velocity, 3.5, 1e-12);
  EXPECT_NEAR(scrolling()->position, -134.4, 1e-9);

  // All events too short: the velocity stays; only scroll steps: it is zeroed.
  swipe(0.01, 0.002);
  frame();
  EXPECT_NEAR(scrolling()->velocity, 3.5, 1e-12);
  input(Event{Event::Scroll{1.0}});
  frame();
  EXPECT_EQ(scrolling()->velocity, 0.0);
  EXPECT_FALSE(scrolling()->swiped);
}

TEST_F(Swipes, ATouchDownStopsTheStripAndDropsTheTravelReadBeforeIt) {
  // The values are, in order: bounds, last input, velocity, position, touching and swiped. The
  // strip is coasting at 2.0 with no finger down.
  world.insert(strip, Scrolling{Scrolling::Range{-3200, 1120}, {}, 2.0, -400.0, false, true});
  world.get_mut<Position>(strip)->x = -400;
  input(Event{Event::TouchpadDown{}});
  frame();
  EXPECT_EQ(scrolling()->velocity, 0.0);
  EXPECT_TRUE(scrolling()->touching);
  EXPECT_EQ(strip_x(), -400);

  // The swipe alone would carry the strip 1680 points left. The touch that follows it in the same
  // frame discards that travel, so the strip stays at -400.
  swipe(0.5);
  input(Event{Event::TouchpadDown{}});
  frame();
  EXPECT_EQ(strip_x(), -400);
}

TEST_F(Swipes, OnlyTheConfiguredFingerCountScrollsAndPagingLeavesSwipesAlone) {
  swipe(0.1, std::nullopt, 4);
  frame();
  EXPECT_EQ(scrolling(), nullptr);

  use_config("[swipe.gesture]\nfingers_count = 3\npaging = true\n");
  swipe(0.1);
  frame();
  EXPECT_EQ(scrolling(), nullptr);

  use_config("");  // no finger count: swipes do nothing, scroll steps still move the strip
  swipe(0.1);
  frame();
  EXPECT_EQ(scrolling(), nullptr);
  input(Event{Event::Scroll{-1.0}});
  frame();
  ASSERT_NE(scrolling(), nullptr);
  EXPECT_EQ(strip_x(), 20) << "one step back: 20.412 points right";
}

TEST_F(Swipes, AReleasedStripCoastsSlowsDownAndEndsAtTheCursor) {
  input(Event{Event::TouchpadDown{}});
  for (int i = 0; i < 10; ++i) {
    swipe(0.03, 0.01);
    frame(ecs::Duration::millis(10));
  }
  const std::int32_t while_touching = strip_x();
  // Ten swipes of 0.03 add up to 0.3 * 1920 * 1.75 = 1008 points.
  EXPECT_EQ(while_touching, -1008);
  input(Event{Event::TouchpadUp{}});
  frame();
  EXPECT_FALSE(scrolling()->touching);
  std::int32_t last = strip_x();
  int frames = 0;
  // The limit of 600 frames makes a swipe that never ends fail at the assertion below instead of
  // hanging the test.
  while (scrolling() != nullptr && frames < 600) {
    frame();
    EXPECT_LE(strip_x(), last) << "keeps moving left";
    last = strip_x();
    ++frames;
  }
  ASSERT_EQ(scrolling(), nullptr);
  EXPECT_LT(last, while_touching);
  EXPECT_GE(last, -3200);
  EXPECT_THAT(pointer_moves(), ElementsAre(std::pair<double, double>{960, 540}));
}

TEST_F(Swipes, PulledPastAnEndTheStripShowsARubberBandThenSpringsBack) {
  input(Event{Event::TouchpadDown{}});
  swipe(-0.5);  // +1680 points: 560 past the upper bound 1120
  frame();
  // The excess is squashed to 0.55 * 560 * 1920 / (1920 + 0.55 * 560) = 265.4, so the strip shows
  // at 1120 + 265.4, rounded to 1385.
  EXPECT_EQ(strip_x(), 1385) << "560 past the end shows as 265.4";
  EXPECT_LT(strip_x(), 1680);
  // Resting beyond the end longer than 50 ms: released without momentum.
  frame(ecs::Duration::millis(100));
  input(Event{Event::TouchpadUp{}});
  step_clocks(kFrame);
  // Only this system runs, so the zero velocity is what the release itself left, before the spring
  // starts pulling the strip back.
  run(swipe_system);
  EXPECT_EQ(scrolling()->velocity, 0.0);
  EXPECT_FALSE(scrolling()->touching);
  int frames = 0;
  while (scrolling() != nullptr && frames < 600) {
    frame();
    ++frames;
  }
  EXPECT_EQ(strip_x(), 1120) << "rests exactly on the bound";
}

TEST_F(Swipes, TheEndOfASwipe) {
  struct Case {
    const char* name;
    Scrolling scrolling;
    std::int32_t display_width;
    ecs::Duration idle;
    bool ends;
  };
  const Scrolling::Range range{-3200, 1120};
  // The distance left to coast is velocity * width / 8: 0.01 * 1920 / 8 = 2.4 and 0.03125 * 1280 /
  // 8 = 5. Both limits are strict, so exactly 5 points or exactly 50 ms keeps the swipe alive. A
  // finger resting beyond the end gets 2 s, and a strip released there is left to the spring.
  const std::vector<Case> cases{
      {"slow: 2.4 points left", {range, {}, 0.01, -100, false, true}, 1920, ecs::Duration::millis(51), true},
      {"exactly 5 points left", {range, {}, 0.03125, -100, false, true}, 1280, ecs::Duration::millis(51), false},
      {"idle exactly 50 ms", {range, {}, 0.0, -100, false, true}, 1920, ecs::Duration::millis(50), false},
      {"touching inside, 51 ms", {range, {}, 0.0, -100, true, true}, 1920, ecs::Duration::millis(51), true},
      {"touching beyond the end, 1.9 s", {range, {}, 0.0, 2000, true, true}, 1920, ecs::Duration::millis(1900),
       false},
      {"touching beyond the end, 2 s", {range, {}, 0.0, 2000, true, true}, 1920, ecs::Duration::seconds(2), true},
      {"released beyond the end", {range, {}, 0.0, 2000, false, true}, 1920, ecs::Duration::seconds(3), false},
      {"no bounds", {std::nullopt, {}, 0.0, 0, false, false}, 1920, ecs::Duration::millis(51), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_display_width(c.display_width);
    Scrolling s = c.scrolling;
    // Counting from the current clock makes the idle time exactly c.idle after the step below,
    // which the cases on the 50 ms limit depend on.
    s.last_input = world.resource<ecs::Time>().elapsed();
    world.insert(strip, s);
    synthesized.clear();
    step_clocks(c.idle);
    run(timeout_system);
    EXPECT_EQ(scrolling() == nullptr, c.ends);
    // The pointer is moved only when a swipe ends with the finger already lifted; one that times
    // out under a resting finger leaves it alone.
    EXPECT_EQ(pointer_moves().size(), c.ends && !c.scrolling.touching ? 1u : 0u);
    world.remove<Scrolling>(strip);
  }
}

TEST_F(Swipes, CrossingTheUpperBoundFromInsideWritesTheSquashedPosition) {
  set_display_width(1440);
  // A negative velocity moves the strip right, here at 1200 points per second from 10 points
  // inside the upper bound.
  Scrolling s{Scrolling::Range{-1000, 0}, {}, 1200.0 / -1440.0, -10.0, false, true};
  world.insert(strip, s);
  step_clocks(ecs::Duration::nanos(16'666'667));
  run(integrator_system);
  run(constraints_system);
  // Undamped, 1200 points per second for a sixtieth of a second would reach +10. Scrolling keeps
  // the unsquashed 8.75, while the strip's Position gets the band value, 0.55 * 8.75 * 1440 /
  // (1440 + 4.81) = 4.8, rounded to 5.
  EXPECT_NEAR(scrolling()->position, 8.751733, 1e-5);
  EXPECT_NEAR(scrolling()->velocity, -0.6320696, 1e-6);
  EXPECT_EQ(strip_x(), 5);
}

TEST_F(Swipes, AZeroWidthUsableAreaFreezesTheIntegrator) {
  set_display_width(0);
  world.insert(strip, Scrolling{Scrolling::Range{-1000, 0}, {}, 1.0, 100.0, false, true});
  step_clocks(kFrame);
  run(integrator_system);
  EXPECT_EQ(scrolling()->position, 100.0);
  run(constraints_system);
  EXPECT_EQ(strip_x(), 1) << "the band over a width of 1: 55/56 rounds to 1";
}

TEST_F(Swipes, SnappingCentresTheNearestColumnEarlierOnATie) {
  use_config("[options]\nauto_center = true\n[swipe.gesture]\nfingers_count = 3\n");
  // Usable 0..1920, centre 960: heads at 0 and 800 (800 wide) want 560 and -240; from 160 both
  // are 400 away and the earlier column wins.
  world.get_mut<Position>(strip)->x = 160;
  world.insert(strip, Scrolling{Scrolling::Range{-3200, 1120}, {}, 0.0, 160.0, false, true});
  step_clocks(kFrame);
  run(snap_system);
  // The pull covers the remaining distance at a rate of 10 per second, so one frame closes a sixth
  // of the 400 points, towards 560.
  EXPECT_NEAR(scrolling()->position, 160 + 400.0 * 10 / 60, 1e-4);

  // Too fast, or auto_center off: no pull.
  world.insert(strip, Scrolling{Scrolling::Range{-3200, 1120}, {}, 0.6, 160.0, false, true});
  run(snap_system);
  EXPECT_EQ(scrolling()->position, 160.0);
  use_config("[swipe.gesture]\nfingers_count = 3\n");
  world.insert(strip, Scrolling{Scrolling::Range{-3200, 1120}, {}, 0.0, 160.0, false, true});
  run(snap_system);
  EXPECT_EQ(scrolling()->position, 160.0);
}

TEST_F(Swipes, AStripWithoutWindowsHasNoBoundsAndNoVelocity) {
  const ecs::Entity empty = world.spawn(LayoutStrip{}, Position{0, 25});
  // Leaves the empty strip as the only one carrying the active marker, so the systems below work
  // on it.
  world.remove<ActiveWorkspaceMarker>(strip);
  world.insert(empty, ActiveWorkspaceMarker{}, Scrolling{std::nullopt, {}, 3.0, 50.0, false, true});
  step_clocks(kFrame);
  run(bounds_system);
  run(constraints_system);
  EXPECT_EQ(world.get<Scrolling>(empty)->bounds, std::nullopt);
  EXPECT_EQ(world.get<Scrolling>(empty)->velocity, 0.0);
  EXPECT_EQ(world.get<Position>(empty)->x, 0) << "Position left alone";
}

TEST_F(Swipes, StoppingBeyondTheRangeSettlesOnTheBoundUnlessAMoveIsPending) {
  const Scrolling beyond{Scrolling::Range{-3200, 1120}, {}, 0.0, 1500.0, false, true};
  world.get_mut<Position>(strip)->x = 1300;
  world.insert(strip, beyond);
  // Removing the component settles the strip: 1300 lies past the upper bound, so Position drops to
  // 1120.
  world.remove<Scrolling>(strip);
  EXPECT_EQ(strip_x(), 1120);

  // A pending move cancels the swipe and decides where the strip goes.
  world.get_mut<Position>(strip)->x = 1300;
  world.insert(strip, beyond);
  // The marker removes Scrolling, and since a move is now pending that removal does not clamp: the
  // strip stays at 1300.
  world.insert(strip, RepositionMarker{0, 25});
  EXPECT_EQ(scrolling(), nullptr);
  EXPECT_EQ(strip_x(), 1300);
  world.remove<RepositionMarker>(strip);

  // A parked strip gets its saved origin moved instead.
  world.insert(strip, PreviousStripPosition{{1400, 25}, std::nullopt}, beyond);
  world.remove<Scrolling>(strip);
  EXPECT_EQ(world.get<PreviousStripPosition>(strip)->origin.x, 1120);
  EXPECT_EQ(strip_x(), 1300);
}

}  // namespace swipe_test
}  // namespace
}  // namespace lumvik::scroll_test
