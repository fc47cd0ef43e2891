// The one monotonic uptime clock of the program.
//
// Everything that measures time (the platform layer, the runtime's time source and every
// timing rule of the daemon) reads this clock. On the simulated desktop it is either real
// (the process's monotonic clock since start) or virtual (it moves only when a wait finds
// nothing to do or a test steps it), which makes timing deterministic in tests.
#pragma once

#include <chrono>
#include <cstddef>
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

// Blocks the calling thread for `duration` of uptime. On the virtual clock it blocks until the
// clock reaches its wake time; a sleep never moves the clock itself (the clock jumps only
// while every thread the platform layer knows waits, see sys/threads.h).
void sleep_for(std::chrono::nanoseconds duration);

// The raw tick counter of the system (nanosecond ticks: the timebase is 1/1).
std::uint64_t mach_absolute_time();
struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
int mach_timebase_info(mach_timebase_info_data_t* info);

}  // namespace sys

namespace sys {

// Held for work in transit that no platform wait shows: a request read from a socket and not
// yet posted, a message on its way to the main thread. While any token lives, the virtual
// clock does not jump, and a pass of the main thread's application event pump
// (NSApplication_nextEventMatchingMask...) neither hands out an event nor ends, so the main
// loop cannot race past work that is about to arrive, in time or in frames. A
// token alive for 10 s of real time while the main thread waits is recorded as a violation
// of the simulated desktop and no longer holds the clock (a stuck worker fails its test
// instead of hanging it). A token must not span a wait that only the clock can end (a sleep,
// an application's slow answer): it would hold the clock against that very wait. On the real
// clock a token costs one atomic increment and decrement.
class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(BackgroundWork&& other) noexcept;
  BackgroundWork& operator=(BackgroundWork&& other) noexcept;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Ends the token early (the destructor then does nothing).
  void release() noexcept;
  bool active() const noexcept { return active_; }

 private:
  bool active_ = true;
};

// How many tokens are alive now.
std::size_t live_background_work() noexcept;

}  // namespace sys
