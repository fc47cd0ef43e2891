// The overview's springs as exact numbers: constants, durations, re-targets mid-flight, the
// close fade and the morph keys.
#include <gtest/gtest.h>

#include <numbers>

#include "src/overview/layers.h"

namespace lumvik {
namespace {
namespace layers_test {

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(OverviewSprings, OpeningFromRest) {
  const SpringParams s = spring_towards(spring_start(ProgressMotion{ProgressMotion::Following{}}, 0.0, 0), 1.0);
  // Omega is compared with itself here, so this line checks the other three fields; the exact
  // omega follows. It equals 2π / 0.3, a period of 0.3 s, and for unit mass its square is the
  // stiffness and twice its value the critical damping.
  EXPECT_EQ(s, (SpringParams{0.0, 1.0, 0.0, s.omega}));
  EXPECT_DOUBLE_EQ(s.omega, 20.943951023931955);
  EXPECT_DOUBLE_EQ(s.omega * s.omega, 438.6490844928604);
  EXPECT_DOUBLE_EQ(2 * s.omega, 41.88790204786391);
  EXPECT_EQ(spring_initial_velocity(s), 0.0);
  EXPECT_DOUBLE_EQ(spring_duration(s), 86.0 / 240.0);
  // A close from rest takes as long.
  const SpringParams close = spring_towards(spring_start(ProgressMotion{ProgressMotion::Settled{}}, 5.0, 0), 0.0);
  EXPECT_EQ(close.from, 1.0);
  EXPECT_EQ(close.velocity, 0.0);
  EXPECT_DOUBLE_EQ(spring_duration(close), 86.0 / 240.0);
}

TEST(OverviewSprings, FlingShortensThePeriod) {
  ProgressMotion::Following following;
  following.progress = 0.4;
  // The finger's speed is scaled by the distance left: 2.0 / (1.0 - 0.4) gives 3.3333. The period
  // falls from 0.3 s to about 0.225 s, and the duration from 86 to 63 steps of 1/240 s.
  const SpringParams s = spring_towards(spring_start(ProgressMotion{following}, 2.0, 0), 1.0);
  const double period = 2 * std::numbers::pi / s.omega;
  EXPECT_NEAR(period, 0.22505, 5e-6);
  EXPECT_NEAR(spring_initial_velocity(s), 3.3333333, 1e-6);
  EXPECT_DOUBLE_EQ(spring_duration(s), 63.0 / 240.0);
}

TEST(OverviewSprings, NoDisplacementTakesTheShortestDuration) {
  // Start and target are equal, so scaling the velocity by the distance would divide by zero. The
  // velocity is 0 instead, and the duration stays above zero at 1/120 s.
  const SpringParams s = spring_towards({1.0, 0.0}, 1.0);
  EXPECT_EQ(spring_initial_velocity(s), 0.0);
  EXPECT_DOUBLE_EQ(spring_duration(s), 1.0 / 120.0);
}

TEST(OverviewSprings, RetargetStartsFromTheRunningSpring) {
  const SpringParams opening = spring_towards({0.0, 0.0}, 1.0);
  // The spring started at 3 s and is read 0.1 s later. Position and speed come from its own curve,
  // so the 99.0 passed in is ignored and a change of direction causes no jump. The displacement is
  // relative to the target, hence the 1.0 added below.
  const ProgressMotion running{ProgressMotion::Spring{opening, 7, 3 * kSecond}};
  const std::uint64_t now = 3 * kSecond + 100'000'000;
  const SpringStart start = spring_start(running, 99.0, now);
  EXPECT_DOUBLE_EQ(start.progress, 1.0 + spring_displacement(opening, 0.1));
  EXPECT_DOUBLE_EQ(start.velocity, spring_velocity(opening, 0.1));
  EXPECT_GT(start.progress, 0.5);
  EXPECT_LT(start.progress, 1.0);
  EXPECT_GT(start.velocity, 0.0);
  // A clock reading before the start counts as the start.
  EXPECT_EQ(spring_start(running, 0.0, kSecond), (SpringStart{0.0, 0.0}));
}

TEST(OverviewSprings, CloseFadeCoversTheLastFortyMilliseconds) {
  // The fade ends together with the spring: 0.358333 - 0.04 = 0.318333 s. A spring of 0.03 s is
  // shorter than the fade, so the fade starts at once and lasts just those 0.03 s instead of
  // beginning at a negative time.
  const FadeTiming fade = close_fade_timing(86.0 / 240.0);
  EXPECT_NEAR(fade.begin_after, 0.318333, 1e-6);
  EXPECT_NEAR(fade.begin_after + fade.duration, 0.358333, 1e-6);
  EXPECT_EQ(close_fade_timing(0.03), (FadeTiming{0.0, 0.03}));
}

TEST(OverviewSprings, MorphKeys) {
  // The window number is padded with zeros to eight digits, and the property path follows
  // unchanged, even when it has a dot of its own.
  EXPECT_EQ(morph_key(3, "position"), "lumvik.morph.00000003.position");
  EXPECT_EQ(morph_key(12345678, "scale.y"), "lumvik.morph.12345678.scale.y");
}

}  // namespace layers_test
}  // namespace
}  // namespace lumvik
