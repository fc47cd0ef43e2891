// Cost of one applied display reconciliation pass with its queued re-layout: three displays of
// three Spaces with three rows each, 150 windows; the third display moves back and forth, so
// every pass refreshes the displays, takes in nothing and fits all 27 strips.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/display.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

// Times reconcile_displays, run once per iteration outside any schedule, against a fake window
// manager. PassFixture builds the same desktop twice, as entities in the world and as the lists
// the fake manager reports; the two have to agree in display, space and window numbers for a pass
// to find no window to take in. The benchmark then edits the bounds in the shared fake state and
// calls pass(), which makes the system due again.
constexpr int kDisplays = 3;
constexpr int kSpaces = 3;
constexpr int kRows = 3;
constexpr int kWindows = 150;

struct PassFixture {
  ecs::App app;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;

  PassFixture() {
    app.add_plugins(ecs::TimePlugin{});
    app.insert_resource(*config::Config::default_config());
    app.add_message<Event>();
    app.init_resource<DisplayReconcileState>();
    auto manager = fakes::FakeWindowManager::make();
    // Taken before the manager is moved into its resource; through this pointer the fixture goes
    // on changing what the manager reports.
    wm = manager->shared_state();
    app.insert_resource(WindowManagerHandle{std::move(manager)});
    ecs::World& world = app.world();
    int window_number = 1;
    for (int d = 0; d < kDisplays; ++d) {
      manager::PresentDisplay present;
      present.display.id = static_cast<DisplayId>(d + 1);
      present.display.bounds = IRect{{d * 1920, 0}, {d * 1920 + 1920, 1080}};
      present.display.menubar_height = 25;
      const ecs::Entity display = world.spawn(present.display);
      for (int s = 0; s < kSpaces; ++s) {
        // Gives 1 to 3, 11 to 13 and 21 to 23. The three rows of a space share this id and differ
        // in virtual_index.
        const std::uint64_t space = static_cast<std::uint64_t>(d * 10 + s + 1);
        present.space_ids.push_back(space);
        for (int r = 0; r < kRows; ++r) {
          LayoutStrip strip;
          strip.id = space;
          strip.virtual_index = static_cast<std::uint32_t>(r);
          const int strip_index = (d * kSpaces + s) * kRows + r;
          // 150 windows over 27 strips are 5 each with 15 left over, so strips 0 to 14 get 6: 15 x
          // 6 + 12 x 5 = 150. The 27 is the product of the three counts and has to change with
          // them.
          const int count = kWindows / (kDisplays * kSpaces * kRows) + (strip_index < kWindows % 27 ? 1 : 0);
          for (int w = 0; w < count; ++w) {
            const ecs::Entity window = world.spawn(Window{fakes::FakeWindow::make(window_number)}, Position{},
                                                   Bounds{640, 1000}, LayoutPosition{}, WidthRatio{});
            wm->space_windows[space].push_back(window_number++);
            strip.columns.push_back(Column::single(window));
          }
          const ecs::Entity e = world.spawn(std::move(strip), Position{d * 1920, 25}, ecs::ChildOf{display});
          if (r == 0) world.insert(e, SelectedVirtualMarker{});
        }
      }
      wm->displays.push_back(std::move(present));
    }
    app.update();
  }

  // One pass, due now, that is not a first pass.
  void pass() {
    // The state is replaced whole, so nothing the last pass left in it can put off the next one.
    app.world().resource_mut<DisplayReconcileState>() =
        DisplayReconcileState{ecs::Timer(ecs::Duration::nanos(0), ecs::TimerMode::Once), 0, false};
    app.world().run_system_once(ecs::sys<reconcile_displays>);
  }
};

void BM_DisplayPassWithRelayout(benchmark::State& state) {
  PassFixture fixture;
  IRect& moving = fixture.wm->displays.back().display.bounds;
  for (auto _ : state) {
    // The left edge goes 3840, 5280, 3840, and both edges shift alike, so the width stays 1920.
    // Each pass thus sees other bounds than the one before and has a display to refresh.
    const std::int32_t shift = moving.min.x == 3840 ? 1440 : -1440;
    moving.min.x += shift;
    moving.max.x += shift;
    fixture.pass();
  }
  state.counters["windows"] = kWindows;
}
BENCHMARK(BM_DisplayPassWithRelayout)->Unit(benchmark::kMicrosecond);

}  // namespace
