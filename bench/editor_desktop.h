// The desktop of the window benchmarks: one 3840 x 2160 display and the application "Editor"
// with `count` windows of 400 x 300 side by side, and the window records of those windows
// (their frames read once).
#pragma once

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "src/manager/windows.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik::bench {

inline std::vector<std::unique_ptr<manager::WindowOS>> editor_windows(int count, bool enhanced_ui) {
  namespace sim = sys::sim;
  sim::Scenario s;
  sim::DisplaySpec d;
  d.bounds = {{0, 0}, {3840, 2160}};
  s.displays = {d};
  sim::AppSpec app;
  app.name = "Editor";
  app.enhanced_ui = enhanced_ui;
  for (int i = 0; i < count; ++i) {
    app.windows.push_back(sim::standard_window(fmt::format("w{}", i), {{10.0 * i, 50}, {400, 300}}));
  }
  s.apps = {app};
  sim::reset(s, sim::ClockMode::virtual_auto);
  sys::run_test_resets();
  auto element = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(*sim::pid_of("Editor")));
  std::vector<std::unique_ptr<manager::WindowOS>> out;
  const auto elements = util::get_element_list_attribute(*element, sys::kAXWindowsAttribute).value();
  for (const auto& e : elements) {
    out.push_back(manager::WindowOS::make(e).value());
    (void)out.back()->update_frame();
  }
  return out;
}

}  // namespace lumvik::bench
