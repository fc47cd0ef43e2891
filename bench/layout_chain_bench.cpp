// Cost of the layout chain after one window's width changed: the frame that lays its strip out
// again and places every window, and the quiet frame after it. One strip of 50 windows, and
// five strips of 20 on five displays.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout_systems.h"
#include "src/manager/display.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

struct ChainFixture {
  ecs::App app;
  std::vector<ecs::Entity> resized;  // the first window of every strip
  ecs::Entity second;                 // the second window of the first strip

  ChainFixture(int strips, int windows_per_strip) {
    app.insert_resource(*config::Config::default_config());
    add_layout_systems(app);
    ecs::World& world = app.world();
    for (int s = 0; s < strips; ++s) {
      manager::Display display;
      display.id = static_cast<DisplayId>(s + 1);
      display.bounds = IRect{{s * 2000, 0}, {s * 2000 + 1920, 1080}};
      const ecs::Entity display_entity = world.spawn(display);
      LayoutStrip strip;
      strip.id = static_cast<std::uint64_t>(s + 1);
      for (int w = 0; w < windows_per_strip; ++w) {
        const ecs::Entity window =
            world.spawn(Window{fakes::FakeWindow::make(s * 100 + w + 1)}, Position{}, Bounds{500 + (w % 5) * 40, 900},
                        LayoutPosition{}, WidthRatio{});
        strip.columns.push_back(Column::single(window));
        if (w == 0) resized.push_back(window);
        if (s == 0 && w == 1) second = window;
      }
      world.spawn(std::move(strip), Position{}, ecs::ChildOf{display_entity}, ActiveWorkspaceMarker{});
    }
    for (int i = 0; i < 4; ++i) app.update();
  }
};

void run_chain(benchmark::State& state, int strips, int windows_per_strip) {
  ChainFixture fixture(strips, windows_per_strip);
  const ecs::Entity window = fixture.resized.front();
  std::int32_t width = 600;
  for (auto _ : state) {
    width = width == 600 ? 640 : 600;
    fixture.app.world().get_mut<Bounds>(window)->width = width;
    fixture.app.update();  // recomputed and placed
    fixture.app.update();  // the second pass finds equal sizes
  }
  // The strip was laid out again: the second window stands right of the resized one.
  const LayoutPosition* second = fixture.app.world().get<LayoutPosition>(fixture.second);
  if (second == nullptr || second->x != width) state.SkipWithError("the layout chain did not run");
}

void BM_LayoutChainOneStripOf50(benchmark::State& state) { run_chain(state, 1, 50); }
BENCHMARK(BM_LayoutChainOneStripOf50);

void BM_LayoutChainFiveStripsOf20(benchmark::State& state) { run_chain(state, 5, 20); }
BENCHMARK(BM_LayoutChainFiveStripsOf20);

}  // namespace
