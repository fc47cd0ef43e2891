// The state answers on one display with n windows in single columns of one strip.
#include <benchmark/benchmark.h>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/config/inner_config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/ecs/state.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {

// Times two ways of answering a state query, gather_query_state and build_window_set, on worlds of
// 50, 200 and 1000 windows. The world is built once, ahead of the timed loop, and each iteration
// then calls the chosen builder through a one-shot system. The cost of running that system is
// therefore part of the figure, while the setup is not.
ecs::App state_world(int windows) {
  ecs::App app;
  ecs::World& world = app.world();
  world.insert_resource(config::Config(*config::InnerConfig::parse_config_with_virtual_keys("")));
  world.insert_resource(WindowManagerHandle{fakes::FakeWindowManager::make()});
  const ecs::Entity application = world.spawn(Application{fakes::FakeApplication::make(1)});
  manager::Display display;
  display.id = 1;
  display.bounds = IRect{{0, 0}, {1920, 1080}};
  const ecs::Entity display_entity = world.spawn(display);
  world.insert(display_entity, ActiveDisplayMarker{});
  LayoutStrip strip;
  strip.id = 1;
  for (int i = 0; i < windows; ++i) {
    const ecs::Entity window = world.spawn(Window{fakes::FakeWindow::make(i + 1)}, ecs::ChildOf{application});
    // Positions step by the window width, so columns touch without gaps; from i = 5 (x = 2000) on
    // they lie wholly beyond the 1920 wide display.
    world.insert(window, Position{i * 400, 25});
    world.insert(window, Bounds{400, 1000});
    world.insert(window, WidthRatio{0.3});
    strip.columns.push_back(Column::single(window));
  }
  const ecs::Entity strip_entity = world.spawn(std::move(strip), ecs::ChildOf{display_entity});
  world.insert(strip_entity, ActiveWorkspaceMarker{});
  return app;
}

template <class Build>
void run(benchmark::State& state, Build build) {
  ecs::App app = state_world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    app.world().run_system_once([&](StateParams params) {
      auto answer = build(params);
      benchmark::DoNotOptimize(answer);
    });
  }
}

void BM_GatherQueryState(benchmark::State& state) {
  // The lambda fixes the second argument to null, because run passes its builder the parameters
  // alone.
  run(state, [](const StateParams& params) { return gather_query_state(params, nullptr); });
}
void BM_BuildWindowSet(benchmark::State& state) { run(state, build_window_set); }
BENCHMARK(BM_GatherQueryState)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildWindowSet)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumvik
