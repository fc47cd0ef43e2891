// A world on a fresh simulated desktop, for the overlay systems run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "sys/objc.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik::test {

// A system that runs the condition `f` and keeps its answer, so its change tracking lasts from
// one run to the next as in the schedule.
template <class... P>
auto keeping_answer(bool (*f)(P...), bool& answer) {
  return [f, &answer](P... params) { answer = f(std::move(params)...); };
}

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_auto);
  }

  // The own window shown with that content view class; fails the test when there is not one.
  static sys::sim::OwnWindow shown(const std::string& view_class) {
    sys::sim::OwnWindow found;
    int count = 0;
    for (const auto& w : sys::sim::own_windows()) {
      if (w.visible && w.view_class == view_class) {
        found = w;
        ++count;
      }
    }
    EXPECT_EQ(count, 1) << "shown windows of " << view_class;
    return found;
  }
  static std::size_t count_of(const std::string& view_class, bool visible_only) {
    std::size_t n = 0;
    for (const auto& w : sys::sim::own_windows()) n += w.view_class == view_class && (w.visible || !visible_only);
    return n;
  }

  sys::objc::AutoreleasePool pool;
  ecs::World world;
};

}  // namespace lumvik::test
