// Eased moves and resizes in the frame: the factor, the integer steps, arrival, retargets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry_world.h"
#include "log/log.h"
#include "src/ecs/systems/animate.h"

namespace {
namespace animate_test {

using namespace lumvik;
using namespace lumvik::systems_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs frames of chosen lengths and checks how a Position or Bounds moves towards the target in
// its request marker. A frame covers a share of the remaining distance that depends on speed and
// frame length, and the marker is removed on arrival. Between frames the unrounded value is kept
// beside the integer component, so rounding does not pile up; a write by another system makes the
// animation start again from the component.
constexpr std::string_view kSpeed10 = "[options]\nanimation_speed = 10\n";

class Animation : public GeometryWorld {
 protected:
  // The x of Position after each of `deltas`, and whether the request is still there.
  std::vector<std::int32_t> steps(ecs::Entity e, const std::vector<std::chrono::nanoseconds>& deltas) {
    std::vector<std::int32_t> xs;
    for (auto dt : deltas) {
      frame(dt);
      xs.push_back(world().get<Position>(e)->x);
    }
    return xs;
  }
  bool requested(ecs::Entity e) { return world().has<RepositionMarker>(e); }
};

TEST_F(Animation, StepsTowardsTheTargetAndLandOnIt) {
  struct Row {
    const char* what;
    std::string_view config;
    std::int32_t target;
    std::vector<std::chrono::nanoseconds> deltas;
    std::vector<std::int32_t> xs;
    bool still_requested;
  };
  // At speed 10 a sixtieth of a second gives the factor 1 - exp(-10/60) = 0.1535, so x goes 15.35,
  // 28.35, 39.35 and is rounded for Position. After 17 steps x is 94.1, still 5.9 short. The 18th
  // reaches 95.02, which is within 5 points, and so lands on 100 at once.
  const std::vector<std::chrono::nanoseconds> sixtieths(18, kFrame);
  const std::vector<Row> rows = {
      {"speed 10 at 60 Hz", kSpeed10, 100, sixtieths,
       {15, 28, 39, 49, 57, 63, 69, 74, 78, 81, 84, 86, 89, 90, 92, 93, 94, 100}, false},
      // A frame longer than 1/30 s counts as 1/30 s: factor 0.2835, not 0.993.
      {"a half-second frame", kSpeed10, 100, {500ms}, {28}, true},
      {"speed unset jumps at once", "", 300, {20us}, {300}, false},
      {"speed unset jumps at once in a frame that took no time", "", 300, {0ns}, {300}, false},
      {"a zero delta moves nothing", kSpeed10, 100, {0ns, 0ns, kFrame}, {0, 0, 15}, true},
      {"a target within 5 points", kSpeed10, 4, {kFrame}, {4}, false},
  };
  for (const Row& row : rows) {
    build(WorldOptions::with_config(std::string(row.config)));
    const ecs::Entity e = world().spawn(Position{0, 7}, RepositionMarker{row.target, 7});
    EXPECT_THAT(steps(e, row.deltas), ElementsAreArray(row.xs)) << row.what;
    EXPECT_EQ(requested(e), row.still_requested) << row.what;
    // The y of the request equals the current one, so that axis must stay put while x moves.
    EXPECT_EQ(world().get<Position>(e)->y, 7) << row.what;
  }
}

TEST_F(Animation, EachStepLogsTheFactor) {
  struct Row {
    std::string_view config;
    std::chrono::nanoseconds delta;
    std::string line;
  };
  // The half-second frame is cut to 1/30 s, so the factor is 1 - exp(-10/30) = 0.2835 and 300
  // points give 85.04, written as 85. Without a speed the factor is 1 and the target is reached in
  // one step.
  const std::vector<Row> rows = {
      {"", 20us, "source [0, 0] dest [300, 0] t 1.000 moving to [300, 0]"},
      {kSpeed10, 500ms, "source [0, 0] dest [300, 0] t 0.283 moving to [85, 0]"},
  };
  for (const Row& row : rows) {
    build(WorldOptions::with_config(std::string(row.config)));
    const ecs::Entity e = world().spawn(Position{0, 0}, RepositionMarker{300, 0});
    // The capture starts after the spawn, just before the frame whose records are wanted.
    logging::Capture log;
    frame(row.delta);
    EXPECT_THAT(log.records(logging::Level::trace, "lumvik::ecs::systems"),
                Contains(testing::Field(&logging::Record::message, fmt::format("entity {} {}", e, row.line))));
  }
}

TEST_F(Animation, ASizeWithinFivePointsArrivesOnTheFirstStep) {
  build(WorldOptions::with_config(std::string(kSpeed10)));
  const ecs::Entity e = world().spawn(Bounds{800, 600}, ResizeMarker{803, 604});
  logging::Capture log;
  frame();
  EXPECT_EQ(*world().get<Bounds>(e), (Bounds{803, 604}));
  EXPECT_FALSE(world().has<ResizeMarker>(e));
  // The sides are 3 and 4 points off, so both snap to the target although the factor alone would
  // move them by less than a point. The log still shows the eased factor, not 1.
  EXPECT_TRUE(log.contains(logging::Level::trace, "lumvik::ecs::systems",
                           fmt::format("entity {} source [800, 600] dest [803, 604] t 0.154 resizing to [803, 604]", e)));
}

TEST_F(Animation, ARetargetContinuesFromTheUnroundedValue) {
  build(WorldOptions::with_config(std::string(kSpeed10)));
  const ecs::Entity e = world().spawn(Position{0, 0}, RepositionMarker{100, 0});
  EXPECT_THAT(steps(e, {kFrame, kFrame}), ElementsAre(15, 28));  // 28.35 unrounded
  // Replacing the marker changes the target but keeps the stored fraction, because Position still
  // holds the 28 the animation wrote itself.
  world().insert(e, RepositionMarker{200, 0});
  // 0.1535 * 200 + 0.8465 * 28.35 = 54.7; from the rounded 28 it would be 54.4.
  EXPECT_THAT(steps(e, {kFrame}), ElementsAre(55));
}

TEST_F(Animation, AnotherSystemsWriteRestartsFromIt) {
  build(WorldOptions::with_config(std::string(kSpeed10)));
  const ecs::Entity e = world().spawn(Position{0, 0}, RepositionMarker{100, 0});
  EXPECT_THAT(steps(e, {kFrame, kFrame}), ElementsAre(15, 28));
  world().get_mut<Position>(e)->x = 50;
  // 0.1535 * 100 + 0.8465 * 50 = 57.7; from the animation's own 28.35 it would be 39.
  EXPECT_THAT(steps(e, {kFrame}), ElementsAre(58));
}

TEST_F(Animation, AnEntityThatLosesItsRequestIsForgotten) {
  build(WorldOptions::with_config(std::string(kSpeed10)));
  const ecs::Entity e = world().spawn(Position{0, 0}, RepositionMarker{100, 0});
  EXPECT_THAT(steps(e, {kFrame, kFrame}), ElementsAre(15, 28));
  world().remove<RepositionMarker>(e);
  frame();
  // A new request starts afresh from the integer position.
  world().insert(e, RepositionMarker{100, 0});
  EXPECT_THAT(steps(e, {kFrame}), ElementsAre(39));  // 15.35 + 0.8465 * 28
  // Frame times that differ by a trillionth of a second must give exactly the same factor, so tiny
  // timing noise does not change the steps.
  EXPECT_EQ(ease_factor(10.0, 1.0 / 60.0), ease_factor(10.0, 1.0 / 60.0 + 1e-12));
}

}  // namespace animate_test
}  // namespace
