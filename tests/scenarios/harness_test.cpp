// The harness itself: determinism of the virtual clock, stuck workers, settling.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/ecs/events.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "sys/threads.h"
#include "tests/support/harness.h"

namespace {

using lumvik::Event;
using lumvik::test::Harness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Harness, StartsSettlesAndStopsWithSuccess) {
  auto h = Harness::start();
  h.settle();
  EXPECT_THAT(h.take_events(), ElementsAre(HasSubstr("InitialConfig"), "ProcessesLoaded"));
  h.send(Event{Event::SpaceChanged{}});
  h.settle();
  EXPECT_THAT(h.take_events(), ElementsAre("SpaceChanged"));
  EXPECT_EQ(h.stop(), ecs::AppExit::success());
}

}  // namespace
