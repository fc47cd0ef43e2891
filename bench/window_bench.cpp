// Cost of moving and resizing 50 windows of one application through the window layer on the
// simulated desktop, the enhanced user-interface guard included (its attribute is on, so the
// first move of a burst switches it off and every later one only counts).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "src/manager/enhanced_ui.h"
#include "src/manager/windows.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace {

namespace sim = sys::sim;
using lumvik::manager::WindowOS;

constexpr int kWindows = 50;

std::vector<std::unique_ptr<WindowOS>> windows() {
  sim::Scenario s;
  sim::DisplaySpec d;
  d.bounds = {{0, 0}, {3840, 2160}};
  s.displays = {d};
  sim::AppSpec app;
  app.name = "Editor";
  app.enhanced_ui = true;
  for (int i = 0; i < kWindows; ++i) {
    app.windows.push_back(sim::standard_window(fmt::format("w{}", i), {{10.0 * i, 50}, {400, 300}}));
  }
  s.apps = {app};
  sim::reset(s, sim::ClockMode::virtual_auto);
  sys::run_test_resets();
  auto element = lumvik::util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(*sim::pid_of("Editor")));
  std::vector<std::unique_ptr<WindowOS>> out;
  const auto elements = lumvik::util::get_element_list_attribute(*element, sys::kAXWindowsAttribute).value();
  for (const auto& e : elements) {
    out.push_back(WindowOS::make(e).value());
    (void)out.back()->update_frame();
  }
  return out;
}

void per_window(benchmark::State& state) {
  state.counters["per_window"] =
      benchmark::Counter(kWindows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Reposition50Windows(benchmark::State& state) {
  auto all = windows();
  std::int32_t y = 0;
  for (auto _ : state) {
    y = y == 60 ? 80 : 60;
    for (auto& w : all) w->reposition({w->frame().min.x, y});
  }
  per_window(state);
  lumvik::manager::restore_enhanced_ui(true);
}
BENCHMARK(BM_Reposition50Windows);

void BM_Resize50Windows(benchmark::State& state) {
  auto all = windows();
  std::int32_t width = 0;
  for (auto _ : state) {
    width = width == 500 ? 600 : 500;
    for (auto& w : all) w->resize({width, 300});
  }
  per_window(state);
  lumvik::manager::restore_enhanced_ui(true);
}
BENCHMARK(BM_Resize50Windows);

}  // namespace
