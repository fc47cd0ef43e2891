// Cost of the entity commands that run for every moved window of a frame: queueing a
// reposition and a reshuffle request for 500 windows and applying the queue, with TRACE
// logging off (the spans then cost one filter check each).
#include <benchmark/benchmark.h>

#include <vector>

#include "src/ecs/commands.h"

namespace {

using namespace lumvik;

void BM_RepositionAndReshuffle500(benchmark::State& state) {
  ecs::World world;
  std::vector<ecs::Entity> windows;
  for (int i = 0; i < 500; ++i) windows.push_back(world.spawn(Position{i, 0}, Bounds{100, 100}));
  auto system = ecs::make_system([&](ecs::Commands commands) {
    std::int32_t x = 0;
    for (ecs::Entity window : windows) {
      reposition_entity(commands, window, {x += 10, 25});
      reshuffle_around(commands, window);
    }
  });
  for (auto _ : state) system->run(world);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RepositionAndReshuffle500);

}  // namespace
