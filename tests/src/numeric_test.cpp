/*
 * Checks at the edges of the ranges that number conversions and 32-bit arithmetic stop at the
 * nearest limit instead of wrapping, and that NaN becomes 0.
 */
#include "src/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
namespace numeric_test {

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

// to_i32 drops the fraction, round_i32 rounds halves away from zero: -2.5 gives -2 and -3.
// 2147483647.6 rounds to one above the maximum and is held at it.
TEST(Numeric, FloatConversionIsSaturatingAndNanSafe) {
  struct Case {
    double in;
    std::int32_t trunc;
    std::int32_t rounded;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {std::nan(""), 0, 0},  {inf, kMax, kMax},    {-inf, kMin, kMin},  {1e300, kMax, kMax},
      {-1e300, kMin, kMin},  {2.5, 2, 3},          {-2.5, -2, -3},      {0.49, 0, 0},
      {2147483647.4, kMax, kMax}, {2147483647.6, kMax, kMax}, {-2147483648.6, kMin, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumvik::to_i32(c.in), c.trunc) << c.in;
    EXPECT_EQ(lumvik::round_i32(c.in), c.rounded) << c.in;
  }
  EXPECT_EQ(lumvik::saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(lumvik::saturating_cast<std::int64_t>(1e19), std::numeric_limits<std::int64_t>::max());
}

TEST(Numeric, IntegerArithmeticSaturates) {
  EXPECT_EQ(lumvik::add_i32(kMax, 1), kMax);
  EXPECT_EQ(lumvik::sub_i32(kMin, 1), kMin);
  EXPECT_EQ(lumvik::mul_i32(kMax, -2), kMin);
  // The sum of the two operands does not fit in 32 bits, yet their midpoint does and must come out
  // exact.
  EXPECT_EQ(lumvik::midpoint_i32(kMax, kMax), kMax);
  EXPECT_EQ(lumvik::saturating_cast<std::int32_t>(std::int64_t{1} << 40), kMax);
  EXPECT_EQ(lumvik::saturating_cast<std::uint32_t>(-5), 0u);
}

}  // namespace numeric_test
}  // namespace
