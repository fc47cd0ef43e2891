// Keeps a flood of one kind of warning readable: the first line of each period is written as it
// comes, the others of that period are only counted, and once the period is over one line tells
// how many there were ("{prefix} ... and N more").
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "log/log.h"
#include "sys/clock.h"

namespace lumvik::util {

class LogThrottle {
 public:
  using TimePoint = sys::UptimeClock::time_point;

  LogThrottle(logging::Level level, std::string_view target, std::string summary_prefix,
              std::chrono::nanoseconds period = std::chrono::seconds(1));
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;
  // The count that is still open is written.
  ~LogThrottle();

  // `message` at `now`: written when it is the first of its period (as written at `where`),
  // counted otherwise.
  void write(std::string_view message, TimePoint now, std::source_location where = std::source_location::current());
  // Writes the count of a period that is over at `now`.
  void flush(TimePoint now);
  // When the open count is due; none while nothing is counted.
  std::optional<TimePoint> due() const;

 private:
  void write_count();

  logging::Level level_;
  std::string_view target_;
  std::string summary_prefix_;
  std::chrono::nanoseconds period_;
  std::optional<TimePoint> period_start_;
  std::source_location where_;
  std::size_t counted_ = 0;
};

}  // namespace lumvik::util
