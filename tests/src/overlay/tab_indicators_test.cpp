#include "src/overlay/tab_indicators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
namespace tab_indicators_test {

using lumvik::bar_segments;
using lumvik::Segment;
using ::testing::ElementsAre;

TEST(TabIndicatorSegments, EqualPartsWithGapsTheLastTakingTheRest) {
  // A stack of three on a 600-point bar with the default 2-point gaps.
  EXPECT_THAT(bar_segments(600, 6, 3, 2, true),
              ElementsAre(Segment{0, 0, 6, 198}, Segment{0, 200, 6, 398}, Segment{0, 400, 6, 600}));
  EXPECT_THAT(bar_segments(601, 6, 3, 2, false),
              ElementsAre(Segment{0, 0, 199, 6}, Segment{201, 0, 400, 6}, Segment{402, 0, 601, 6}));
  // Gaps that leave no room give segments of zero length.
  EXPECT_THAT(bar_segments(4, 6, 3, 2, true),
              ElementsAre(Segment{0, 0, 6, 0}, Segment{0, 2, 6, 2}, Segment{0, 4, 6, 4}));
  EXPECT_TRUE(bar_segments(600, 6, 0, 2, true).empty());
}

}  // namespace tab_indicators_test
}  // namespace
