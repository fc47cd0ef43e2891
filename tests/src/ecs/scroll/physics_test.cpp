// The numbers of the scroll physics: gains, decay, bounds, snapping, the spring past an end,
// the rubber band and the remaining travel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "src/ecs/scroll.h"

namespace lumvik::scroll_test {
namespace {
namespace physics_test {

using scroll::ColumnExtent;
using Range = Scrolling::Range;

// Six significant digits.
void expect_near6(double actual, double expected) {
  EXPECT_NEAR(actual, expected, std::max(std::abs(expected), 1.0) * 5e-6) << "expected " << expected;
}

TEST(ScrollNumbers, GainsOfTheDefaultSensitivity) {
  expect_near6(scroll::swipe_gain(0.35), 1.75);
  expect_near6(scroll::swipe_gain(5.0), 10.0);  // clamped to 2.0
  expect_near6(scroll::swipe_gain(0.0), 0.5);   // clamped to 0.1
  expect_near6(scroll::scroll_step_factor(1.75), 0.006075);
  expect_near6(scroll::vertical_threshold(0.35), 0.0857142857);
  EXPECT_EQ(scroll::direction_sign(config::SwipeDirection::Natural), -1.0);
  EXPECT_EQ(scroll::direction_sign(config::SwipeDirection::Reversed), 1.0);
}

TEST(ScrollNumbers, InertiaDecaysAndStopsAtTheThreshold) {
  struct Case {
    double velocity, deceleration, dt, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{2.0, 4.0, 1.0 / 60, 1.750346638},
                                         {-2.0, 4.0, 1.0 / 60, -1.750346638},
                                         {0.001, 4.0, 1.0 / 60, 0.0},
                                         {-0.001, 4.0, 1.0 / 60, 0.0},
                                         {nan, 4.0, 1.0 / 60, 0.0},
                                         {2.0, 40.0, 1.0 / 60, 2.0 * std::exp(-20.0 / 60)},  // clamped to 10
                                         {2.0, 0.0, 1.0 / 60, 2.0 * std::exp(-2.0 / 60)}}) {   // clamped to 1
    SCOPED_TRACE(testing::Message() << c.velocity << " d " << c.deceleration);
    expect_near6(scroll::decayed_velocity(c.velocity, c.deceleration, c.dt), c.expected);
  }
}

TEST(ScrollNumbers, BoundsFollowTheMeasurableColumns) {
  struct Case {
    const char* name;
    std::vector<std::optional<ColumnExtent>> extents;
    bool continuous;
    std::optional<Range> expected;
  };
  const std::vector<Case> cases{
      {"continuous", {ColumnExtent{0, 800}, ColumnExtent{800, 1600}, ColumnExtent{1600, 2400}}, true, Range{-1600, 640}},
      {"not continuous", {ColumnExtent{0, 800}, ColumnExtent{800, 1600}, ColumnExtent{1600, 2400}}, false,
       Range{-960, 0}},
      {"one measurable column", {std::nullopt, ColumnExtent{0, 800}, std::nullopt}, true, Range{0, 640}},
      {"the second measurable column counts", {ColumnExtent{0, 800}, std::nullopt, ColumnExtent{1600, 2400}}, true,
       Range{-1600, -160}},
      {"narrow columns slide between the edges", {ColumnExtent{0, 300}, ColumnExtent{300, 600}}, false,
       Range{0, 840}},
      {"no column", {std::nullopt, std::nullopt}, true, std::nullopt},
      {"no column at all", {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scroll::scroll_bounds(c.extents, 0, 1440, c.continuous), c.expected);
  }
}

TEST(ScrollNumbers, SnappingPullsOnlyWithinReach) {
  // Centre 720, reach 648 (0.45 of 1440); the column at 0 (800 wide) is centred at 320.
  expect_near6(scroll::snapped_position(0, 320, 648, 1.0 / 60), 53.3333);
  EXPECT_EQ(scroll::snapped_position(0, 648, 648, 1.0 / 60), 0.0) << "exactly the reach: no pull";
  EXPECT_EQ(scroll::snapped_position(0, 320, 648, 0.5), 320.0) << "the pull never overshoots";
}

TEST(ScrollNumbers, TheSpringBringsAStripBackOntoItsBound) {
  const Range bounds{-1000, 0};
  // Released 100 past the upper bound at rest.
  scroll::Motion m = scroll::bounded_step({100, 0}, bounds, 1.0 / 60);
  expect_near6(m.position, 97.0176);
  expect_near6(m.velocity, -326.796);
  // Left alone it lands exactly on the bound at the 28th step.
  m = {100, 0};
  int steps = 0;
  scroll::Motion before{};
  while (m.position != 0.0 && steps < 100) {
    before = m;
    m = scroll::bounded_step(m, bounds, 1.0 / 60);
    ++steps;
  }
  EXPECT_EQ(steps, 28);
  EXPECT_EQ(m, (scroll::Motion{0.0, 0.0}));
  EXPECT_NEAR(before.position, 0.6122, 5e-5);
  EXPECT_NEAR(before.velocity, -8.6007, 5e-5);

  // From inside across the upper bound: the spring takes over from the bound.
  m = scroll::bounded_step({-10, 1200}, bounds, 1.0 / 60);
  expect_near6(m.position, 8.751733);
  expect_near6(m.velocity, 910.18025);
  expect_near6(scroll::rubber_band(m.position, bounds, 1440), 4.7974);

  // Within the bounds the strip flies freely.
  EXPECT_EQ(scroll::bounded_step({-500, 600}, bounds, 0.01), (scroll::Motion{-494, 600}));
}

TEST(ScrollNumbers, TheSpringCarriesAFastReturnAcrossBothBounds) {
  // 10 points past the lower bound, thrown back hard: back across min, through the range and
  // past max within one step; the spring then starts from max.
  const Range bounds{-100, 0};
  const scroll::Motion m = scroll::bounded_step({-110, 60000}, bounds, 1.0 / 30);
  EXPECT_GT(m.position, 0.0);
  EXPECT_LT(m.position, 10000.0 / (16.0 * std::exp(1.0))) << "the speed is capped at 10000 points/s";
  EXPECT_TRUE(std::isfinite(m.velocity));
}

TEST(ScrollNumbers, TheRubberBandSqueezesTheOvershoot) {
  const Range bounds{-1600, 0};
  expect_near6(scroll::rubber_band(100, bounds, 1440), 52.9766);
  expect_near6(scroll::rubber_band(1440, bounds, 1440), 510.968);
  expect_near6(scroll::rubber_band(-1700, bounds, 1440), -1600 - 52.9766);
  EXPECT_EQ(scroll::rubber_band(-800, bounds, 1440), -800.0) << "inside: shown as it is";
  expect_near6(scroll::rubber_band(100, bounds, 0), 55.0 / 56.0);  // a width of 1
}

TEST(ScrollNumbers, RemainingTravel) {
  expect_near6(scroll::remaining_travel(0.01, 1920, 4), 2.4);
  expect_near6(scroll::remaining_travel(-0.01, 1920, 0.5), 9.6);  // deceleration clamped to 1
}

}  // namespace physics_test
}  // namespace
}  // namespace lumvik::scroll_test
