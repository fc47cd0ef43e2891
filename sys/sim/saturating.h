// The simulator's one float-to-integer conversion.
//
// The platform layer cannot use the daemon's numeric helpers, so it keeps its own: values
// that come from scenario files, injected faults or callers may be NaN, infinite or far out
// of range, and a plain cast of those is undefined.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace sys::sim {

// Truncates toward zero; NaN gives 0 and values beyond the type's range give its bounds.
template <std::integral T>
T saturating_cast(long double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace sys::sim
