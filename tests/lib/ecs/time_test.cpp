/*
 * Pins down the arithmetic of Duration and the tick rules of Timer. A Duration counts whole
 * nanoseconds and stops at zero and at its maximum instead of wrapping. A Timer adds up the spans
 * passed to tick and reports completions for the latest tick. No clock is read, so the results are
 * exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ecs/time.h"

namespace {
namespace time_test {

using ecs::Duration;
using ecs::Timer;
using ecs::TimerMode;

TEST(Duration, FromSecondsRoundsToTheNearestNanosecond) {
  struct Case {
    double seconds;
    std::int64_t nanos;
  };
  // 0.4 ns rounds down to 0 and 0.6 ns up to 1. Negative and NaN inputs become zero, and infinity
  // becomes the largest count.
  const Case cases[] = {
      {0.2, 200'000'000},
      {1.5, 1'500'000'000},
      {1e-9 * 0.4, 0},
      {1e-9 * 0.6, 1},
      {0.3, 300'000'000},
      {-1.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(Duration::from_secs_f64(c.seconds).as_nanos(), c.nanos) << c.seconds;
  // 0.3F is about 0.3000000119, so the count of 300'000'011.9 rounds up to 300'000'012.
  EXPECT_EQ(Duration::from_secs_f32(0.3F).as_nanos(), 300'000'012);  // the float's own value, rounded
}

TEST(Duration, ArithmeticSaturates) {
  EXPECT_EQ(Duration::seconds(1) - Duration::seconds(2), Duration::zero());
  EXPECT_EQ(Duration::max() + Duration::seconds(1), Duration::max());
  EXPECT_EQ(Duration::millis(2500) % Duration::seconds(1), Duration::millis(500));
  EXPECT_EQ(fmt::format("{}", Duration::millis(1500)), "1.500000000s");
}

TEST(Timer, OneShotClampsAtItsDuration) {
  Timer timer(Duration::seconds(1), TimerMode::Once);
  timer.tick(Duration::millis(600));
  EXPECT_FALSE(timer.finished());
  // 600 + 600 ms passes the end, and the extra 200 ms is dropped.
  timer.tick(Duration::millis(600));
  EXPECT_TRUE(timer.finished());
  EXPECT_TRUE(timer.just_finished());
  EXPECT_EQ(timer.elapsed(), Duration::seconds(1));
  timer.tick(Duration::millis(600));
  EXPECT_TRUE(timer.finished());
  EXPECT_FALSE(timer.just_finished()) << "a one-shot finishes once";
}

TEST(Timer, RepeatingKeepsTheRemainderAndCountsCompletions) {
  Timer timer(Duration::seconds(1), TimerMode::Repeating);
  // 3500 ms holds three full periods with 500 ms left over, all from one tick.
  timer.tick(Duration::millis(3500));
  EXPECT_TRUE(timer.just_finished());
  EXPECT_EQ(timer.times_finished_this_tick(), 3U);
  EXPECT_EQ(timer.elapsed(), Duration::millis(500));
  timer.tick(Duration::millis(400));
  // 500 + 400 = 900 ms stays below the period, so a repeating timer does not remain finished after
  // an earlier completion.
  EXPECT_FALSE(timer.finished());
  EXPECT_EQ(timer.times_finished_this_tick(), 0U);
}

TEST(Timer, ZeroDurationOneShotFinishesOnItsFirstTick) {
  Timer timer(Duration::zero(), TimerMode::Once);
  // A zero length alone does not finish the timer; it takes a tick, even one of zero.
  EXPECT_FALSE(timer.finished());
  timer.tick(Duration::zero());
  EXPECT_TRUE(timer.just_finished());
}

TEST(Timer, PausedTimerDoesNotAdvance) {
  Timer timer(Duration::seconds(1), TimerMode::Repeating);
  timer.pause();
  // Time ticked while paused is lost, not saved up: the later 1200 ms gives one completion and 200
  // ms left over.
  timer.tick(Duration::seconds(5));
  EXPECT_EQ(timer.elapsed(), Duration::zero());
  EXPECT_FALSE(timer.just_finished());
  timer.unpause();
  timer.tick(Duration::millis(1200));
  EXPECT_EQ(timer.times_finished_this_tick(), 1U);
  EXPECT_EQ(timer.elapsed(), Duration::millis(200));
}

}  // namespace time_test
}  // namespace
