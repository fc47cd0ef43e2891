// The macOS version of the running system, read through the process information.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "src/util/macos_version.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik::util {
namespace {
namespace macos_version_test {

TEST(MacosVersion, QueryReadsTheRunningSystem) {
  struct Case {
    std::int64_t reported;
    std::uint32_t major;
  };
  const Case cases[] = {
      {15, 15},
      {26, 26},
      {14, 14},
      {-1, 0},  // nonsense from the system does not wrap
      {std::int64_t{1} << 40, 0xFFFFFFFFu},
  };
  sys::sim::reset();
  for (const auto& c : cases) {
    sys::sim::set_os_major_version(c.reported);
    EXPECT_EQ(query_macos_major_version(), c.major) << c.reported;
  }
}

// Whether the first read gives `first` and a later change of the system goes unseen.
bool read_once(std::int64_t first, std::int64_t later) {
  sys::sim::reset();
  sys::sim::set_os_major_version(first);
  const bool read = macos_major_version() == first;
  sys::sim::set_os_major_version(later);
  return read && macos_major_version() == first;
}

TEST(MacosVersion, ReadOnceAndKeptForTheProcess) {
  // In a fresh process, so that no earlier test has read the version first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(read_once(26, 14) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(MacosVersion, ATestResetForgetsTheVersion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(read_once(15, 13) && (sys::run_test_resets(), macos_major_version() == 13) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace macos_version_test
}  // namespace
}  // namespace lumvik::util
