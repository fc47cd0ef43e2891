// Cost of the moved-window detection for one activation: 200 windows over 4 Spaces (50 per
// Space, one row each), the window server listing the activated Space's 50 windows. Once with
// every window already in its row, once with one window that moved between the two Spaces
// taken along at every activation.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/display.h"
#include "src/ecs/drag.h"
#include "src/ecs/workspace_systems.h"
#include "src/manager/display.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

constexpr int kSpaces = 4;
constexpr int kPerSpace = 50;

struct DetectFixture {
  ecs::World world;
  std::vector<ecs::Entity> rows;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::unique_ptr<ecs::System> detect = ecs::make_system(ecs::sys<detect_moved_windows>);
  int shown = 0;

  explicit DetectFixture(bool one_moves) {
    auto facade = fakes::FakeWindowManager::make();
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.insert_resource(*config::Config::default_config());
    manager::Display display;
    display.id = 1;
    display.bounds = IRect{{0, 0}, {1920, 1080}};
    const ecs::Entity display_entity = world.spawn(display);
    const ecs::Entity application = world.spawn(Application{fakes::FakeApplication::make(7)});
    for (int s = 0; s < kSpaces; ++s) {
      const auto space = static_cast<std::uint64_t>(s + 1);
      LayoutStrip strip;
      strip.id = space;
      for (int w = 0; w < kPerSpace; ++w) {
        const auto id = static_cast<WindowId>(s * kPerSpace + w + 1);
        const ecs::Entity window = world.spawn(Window{fakes::FakeWindow::make(id)}, ecs::ChildOf{application});
        strip.columns.push_back(Column::single(window));
        wm->space_windows[space].push_back(id);
      }
      rows.push_back(world.spawn(std::move(strip), Position{}, ecs::ChildOf{display_entity}));
    }
    // The last window of the second Space is also listed on the first: each activation of one
    // of the two takes it along.
    if (one_moves) wm->space_windows[1].push_back(static_cast<WindowId>(2 * kPerSpace));
    if (one_moves) wm->space_windows[2].push_back(static_cast<WindowId>(2 * kPerSpace));
    world.insert(rows[0], ActiveWorkspaceMarker{});
    detect->run(world);
  }

  // The next of the first two rows becomes active and the detection runs for it.
  void activate_next() {
    world.remove<ActiveWorkspaceMarker>(rows[static_cast<std::size_t>(shown)]);
    shown = 1 - shown;
    world.insert(rows[static_cast<std::size_t>(shown)], ActiveWorkspaceMarker{});
    detect->run(world);
  }
};

void BM_DetectMovedWindows(benchmark::State& state) {
  DetectFixture fixture(state.range(0) != 0);
  for (auto _ : state) fixture.activate_next();
}
BENCHMARK(BM_DetectMovedWindows)->Arg(0)->Arg(1)->ArgName("one_moves")->Unit(benchmark::kMicrosecond);

}  // namespace
