// The one monotonic uptime clock of the program.
//
// Everything that measures time (the platform layer, the runtime's time source and every
// timing rule of the daemon) reads this clock. On the simulated desktop it is either real
// (the process's monotonic clock since start) or virtual (it moves only when a wait finds
// nothing to do or a test steps it), which makes timing deterministic in tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace sys {

// Nanoseconds of uptime.
std::uint64_t uptime_nanoseconds();

// The same clock as a std::chrono clock.
struct UptimeClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<UptimeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Blocks the calling thread for `duration` of uptime. On the virtual clock it advances the
// clock by the duration instead of waiting.
void sleep_for(std::chrono::nanoseconds duration);

// The raw tick counter of the system (nanosecond ticks: the timebase is 1/1).
std::uint64_t mach_absolute_time();
struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
int mach_timebase_info(mach_timebase_info_data_t* info);

}  // namespace sys
