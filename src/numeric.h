// Overflow-free arithmetic for geometry.
//
// Positions and sizes are signed 32-bit. Sums and products go through 64-bit
// intermediates and saturate back to i32; every float-to-integer conversion goes
// through saturating_cast (NaN -> 0, +-inf and out-of-range -> the type's bounds).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace lumvik {

// The one float-to-integer conversion: truncates toward zero, NaN-safe, saturating.
template <std::integral T>
constexpr T saturating_cast(double value) {
  if (std::isnan(value)) return 0;
  constexpr auto lo = static_cast<double>(std::numeric_limits<T>::min());
  // max() + 1 is exact as a double for every integer width; compare against it.
  constexpr auto hi_excl = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Integer-to-integer saturation.
template <std::integral T, std::integral U>
constexpr T saturating_cast(U value) {
  if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

constexpr std::int32_t saturate_i32(std::int64_t value) { return saturating_cast<std::int32_t>(value); }

constexpr std::int32_t add_i32(std::int32_t a, std::int32_t b) {
  return saturate_i32(std::int64_t{a} + std::int64_t{b});
}
constexpr std::int32_t sub_i32(std::int32_t a, std::int32_t b) {
  return saturate_i32(std::int64_t{a} - std::int64_t{b});
}
constexpr std::int32_t mul_i32(std::int32_t a, std::int32_t b) {
  return saturate_i32(std::int64_t{a} * std::int64_t{b});
}
// Integer halving of a sum without overflow, rounding toward zero.
constexpr std::int32_t midpoint_i32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>((std::int64_t{a} + std::int64_t{b}) / 2);
}

// Truncating conversion (toward zero).
inline std::int32_t to_i32(double value) { return saturating_cast<std::int32_t>(value); }

// Rounds half away from zero, then saturates.
inline std::int32_t round_i32(double value) { return saturating_cast<std::int32_t>(std::round(value)); }

// A finite value, or `fallback` for NaN and infinities.
inline double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace lumvik
