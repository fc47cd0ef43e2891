// The wall clock of the simulated desktop: it runs with the uptime clock (virtual or real)
// from the moment it was last set.
#include "model.h"
#include "sys/cf_date.h"
#include "sys/sim/control.h"

namespace sys {

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  sim::ensure_initialized();
  return sim::with_model([](sim::Model& m) {
    const std::uint64_t now = sim::now_ns();
    const double since_set = now >= m.wall_set_at_ns ? static_cast<double>(now - m.wall_set_at_ns) / 1e9
                                                     : -static_cast<double>(m.wall_set_at_ns - now) / 1e9;
    return m.wall_base + since_set;
  });
}

}  // namespace sys

namespace sys::sim {

void set_wall_clock(double seconds_since_1970) {
  ensure_initialized();
  with_model([&](Model& m) {
    m.wall_base = seconds_since_1970 - kCFAbsoluteTimeIntervalSince1970;
    m.wall_set_at_ns = now_ns();
  });
}

}  // namespace sys::sim
