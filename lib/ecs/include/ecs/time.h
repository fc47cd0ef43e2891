// Durations, timers and the frame clocks.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace ecs {

// A non-negative span of time in whole nanoseconds. Arithmetic saturates: a subtraction
// never goes below zero, a sum never wraps.
class Duration {
 public:
  constexpr Duration() = default;

  static constexpr Duration nanos(std::int64_t ns) { return Duration(ns); }
  static constexpr Duration micros(std::int64_t us) { return Duration(saturating_mul(us, 1'000)); }
  static constexpr Duration millis(std::int64_t ms) { return Duration(saturating_mul(ms, 1'000'000)); }
  static constexpr Duration seconds(std::int64_t s) { return Duration(saturating_mul(s, 1'000'000'000)); }
  static constexpr Duration zero() { return Duration(); }
  static constexpr Duration max() { return Duration(std::numeric_limits<std::int64_t>::max()); }
  // Seconds as a float, rounded to the nearest nanosecond; NaN and negatives give zero.
  static Duration from_secs_f64(double seconds);
  static Duration from_secs_f32(float seconds) { return from_secs_f64(static_cast<double>(seconds)); }

  constexpr std::int64_t as_nanos() const { return ns_; }
  constexpr double as_secs_f64() const { return static_cast<double>(ns_) / 1e9; }
  constexpr float as_secs_f32() const { return static_cast<float>(as_secs_f64()); }
  constexpr bool is_zero() const { return ns_ == 0; }
  // Scales by a factor, rounding to the nearest nanosecond.
  Duration mul_f64(double factor) const { return from_secs_f64(as_secs_f64() * factor); }

  friend constexpr Duration operator+(Duration a, Duration b) {
    return Duration(a.ns_ > std::numeric_limits<std::int64_t>::max() - b.ns_ ? std::numeric_limits<std::int64_t>::max()
                                                                             : a.ns_ + b.ns_);
  }
  friend constexpr Duration operator-(Duration a, Duration b) { return Duration(a.ns_ > b.ns_ ? a.ns_ - b.ns_ : 0); }
  friend constexpr Duration operator*(Duration a, std::int64_t k) { return Duration(saturating_mul(a.ns_, k)); }
  friend constexpr Duration operator/(Duration a, std::int64_t k) { return Duration(k > 0 ? a.ns_ / k : 0); }
  friend constexpr std::int64_t operator/(Duration a, Duration b) { return b.ns_ > 0 ? a.ns_ / b.ns_ : 0; }
  friend constexpr Duration operator%(Duration a, Duration b) { return Duration(b.ns_ > 0 ? a.ns_ % b.ns_ : 0); }
  constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
  constexpr Duration& operator-=(Duration other) { return *this = *this - other; }
  friend constexpr auto operator<=>(Duration, Duration) = default;
  friend constexpr bool operator==(Duration, Duration) = default;

 private:
  constexpr explicit Duration(std::int64_t ns) : ns_(ns < 0 ? 0 : ns) {}
  static constexpr std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    if (a > std::numeric_limits<std::int64_t>::max() / b) return std::numeric_limits<std::int64_t>::max();
    return a * b;
  }
  std::int64_t ns_ = 0;
};

enum class TimerMode : std::uint8_t { Once, Repeating };

// Counts elapsed time up to a duration. A one-shot timer stops at its duration; a repeating
// timer keeps `elapsed % duration` and reports how often it finished within one tick.
class Timer {
 public:
  Timer() = default;
  Timer(Duration duration, TimerMode mode) : duration_(duration), mode_(mode) {}
  static Timer from_seconds(double seconds, TimerMode mode) { return Timer(Duration::from_secs_f64(seconds), mode); }

  Timer& tick(Duration delta);

  bool finished() const { return finished_; }
  bool just_finished() const { return times_finished_this_tick_ > 0; }
  std::uint32_t times_finished_this_tick() const { return times_finished_this_tick_; }
  Duration elapsed() const { return elapsed_; }
  Duration remaining() const { return duration_ - elapsed_; }
  Duration duration() const { return duration_; }
  TimerMode mode() const { return mode_; }
  bool paused() const { return paused_; }
  // Share of the duration elapsed, in [0, 1]; a zero duration counts as complete.
  double fraction() const;

  void pause() { paused_ = true; }
  void unpause() { paused_ = false; }
  void reset();
  void set_duration(Duration duration) { duration_ = duration; }
  void set_elapsed(Duration elapsed) { elapsed_ = elapsed; }
  void set_mode(TimerMode mode);

 private:
  Duration duration_;
  Duration elapsed_;
  TimerMode mode_ = TimerMode::Once;
  bool finished_ = false;
  bool paused_ = false;
  std::uint32_t times_finished_this_tick_ = 0;
};

// Where the frame clock reads "now": the monotonic clock of the machine, or a manual clock
// that tests and the simulated desktop advance. A copyable handle; copies share the clock.
class ManualClock {
 public:
  ManualClock() : now_(std::make_shared<std::atomic<std::int64_t>>(0)) {}
  void advance(Duration by) { now_->fetch_add(by.as_nanos(), std::memory_order_relaxed); }
  void set(Duration since_origin) { now_->store(since_origin.as_nanos(), std::memory_order_relaxed); }
  Duration now() const { return Duration::nanos(now_->load(std::memory_order_relaxed)); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

// Resource: the source of the frame clocks. Default: the machine's monotonic clock; or a
// manual clock; or any function reading a monotonic clock (the platform's uptime clock).
class TimeSource {
 public:
  TimeSource() = default;
  explicit TimeSource(ManualClock manual) : manual_(std::move(manual)), is_manual_(true) {}
  static TimeSource monotonic() { return TimeSource(); }
  // `read` is called once per frame and must never go backwards.
  static TimeSource from_function(std::function<Duration()> read) {
    TimeSource source;
    source.read_ = std::move(read);
    return source;
  }
  Duration now() const;
  bool is_manual() const { return is_manual_; }

 private:
  ManualClock manual_;
  std::function<Duration()> read_;
  bool is_manual_ = false;
};

// Delta, elapsed and wrapped elapsed time of one clock.
class Clock {
 public:
  static constexpr Duration kDefaultWrapPeriod = Duration::seconds(3600);

  Duration delta() const { return delta_; }
  double delta_secs() const { return delta_.as_secs_f64(); }
  Duration elapsed() const { return elapsed_; }
  double elapsed_secs() const { return elapsed_.as_secs_f64(); }
  // Elapsed time modulo the wrap period, for values that must stay small (shaders, phases).
  Duration elapsed_wrapped() const { return elapsed_wrapped_; }
  Duration wrap_period() const { return wrap_period_; }
  void set_wrap_period(Duration period) { wrap_period_ = period.is_zero() ? kDefaultWrapPeriod : period; }
  void advance_by(Duration delta);

 private:
  Duration delta_;
  Duration elapsed_;
  Duration elapsed_wrapped_;
  Duration wrap_period_ = kDefaultWrapPeriod;
};

// Resource: wall-clock time between frames as read from the time source. The first frame's
// delta is zero.
class RealTime : public Clock {
 public:
  void update(Duration now);
  bool started() const { return last_update_.has_value(); }

 private:
  std::optional<Duration> last_update_;
};

// Resource: game-style time that follows the real clock, scaled by a relative speed,
// clamped to `max_delta` per frame and stoppable by pause.
class VirtualTime : public Clock {
 public:
  static constexpr Duration kDefaultMaxDelta = Duration::millis(250);

  Duration max_delta() const { return max_delta_; }
  void set_max_delta(Duration max_delta) { max_delta_ = max_delta; }
  double relative_speed() const { return relative_speed_; }
  // Negative or non-finite speeds are ignored.
  void set_relative_speed(double speed);
  double effective_speed() const { return effective_speed_; }
  bool paused() const { return paused_; }
  void pause() { paused_ = true; }
  void unpause() { paused_ = false; }
  // Advances by a real delta: clamped to max_delta, then scaled (zero while paused).
  void advance_with_real_delta(Duration real_delta);

 private:
  Duration max_delta_ = kDefaultMaxDelta;
  double relative_speed_ = 1.0;
  double effective_speed_ = 1.0;
  bool paused_ = false;
};

// Resource: the clock systems read (a copy of the virtual clock, updated every frame).
class Time : public Clock {
 public:
  void assign(const Clock& clock) { static_cast<Clock&>(*this) = clock; }
};

}  // namespace ecs

template <>
struct fmt::formatter<ecs::Duration> : fmt::formatter<std::string_view> {
  format_context::iterator format(ecs::Duration d, format_context& ctx) const;
};
