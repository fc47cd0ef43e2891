// Cost of moving and resizing 50 windows of one application through the window layer on the
// simulated desktop, the enhanced user-interface guard included (its attribute is on, so the
// first move of a burst switches it off and every later one only counts).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "editor_desktop.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/windows.h"

namespace {

using lumvik::manager::WindowOS;

constexpr int kWindows = 50;

std::vector<std::unique_ptr<WindowOS>> windows() { return lumvik::bench::editor_windows(kWindows, true); }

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
