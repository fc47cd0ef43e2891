// Fingers on the simulated trackpad, one frame per touch event.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"

namespace lumvik::test {

// Three fingers on the trackpad: they touch, make `steps` moves of `dx` (in trackpad widths,
// positive to the left) 10 ms apart, one frame each, and `during` runs after each move.
struct Fingers {
  Harness& h;
  double x = 0.6;
  double t = 0;
  double width = 500;

  std::vector<sys::sim::TouchSpec> touches(unsigned long phase) const {
    std::vector<sys::sim::TouchSpec> out;
    for (std::int64_t i = 0; i < 3; ++i) out.push_back({i + 1, x + 0.05 * static_cast<double>(i), 0.5, width, phase});
    return out;
  }
  void down() {
    t = static_cast<double>(sys::uptime_nanoseconds()) / 1e9;
    h.input({sys::sim::gesture(touches(sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, t)});
  }
  void move(double dx, int steps, const std::function<void()>& during = {}) {
    for (int i = 0; i < steps; ++i) {
      x -= dx;
      t += 0.01;
      h.input({sys::sim::gesture(touches(sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, t)});
      if (during) during();
    }
  }
  void up() {
    t += 0.01;
    h.input({sys::sim::gesture(touches(sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded, t)});
  }
};

}  // namespace lumvik::test
