/*
 * Lets one message through per period and replaces the rest with a count. The period starts with a
 * written message, not on a fixed grid, and ends only when write() or flush() is called late
 * enough.
 */
#include "src/util/log_throttle.h"

#include <utility>

#include <fmt/format.h>

namespace lumvik::util {

LogThrottle::LogThrottle(logging::Level level, std::string_view target, std::string summary_prefix,
                         std::chrono::nanoseconds period)
    : level_(level), target_(target), summary_prefix_(std::move(summary_prefix)), period_(period) {}

LogThrottle::~LogThrottle() { write_count(); }

void LogThrottle::write(std::string_view message, TimePoint now, std::source_location where) {
  // Closing an expired period first puts its summary ahead of the new message. With a 1 s period,
  // messages at 10.0, 10.4 and 11.0 give a line, "... and 1 more", and a line.
  flush(now);
  if (period_start_) {
    ++counted_;
    return;
  }
  period_start_ = now;
  where_ = where;
  if (logging::enabled(level_, target_)) logging::write(level_, target_, std::string(message), {}, where);
}

void LogThrottle::flush(TimePoint now) {
  if (!period_start_ || now < *period_start_ + period_) return;
  write_count();
  period_start_.reset();
}

std::optional<LogThrottle::TimePoint> LogThrottle::due() const {
  if (counted_ == 0) return std::nullopt;
  return *period_start_ + period_;
}

void LogThrottle::write_count() {
  if (counted_ == 0) return;
  const std::size_t more = std::exchange(counted_, 0);
  if (logging::enabled(level_, target_)) {
    logging::write(level_, target_, fmt::format("{} ... and {} more", summary_prefix_, more), {}, where_);
  }
}

}  // namespace lumvik::util
