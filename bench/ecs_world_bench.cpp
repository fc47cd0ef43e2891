// World operations at the sizes the daemon sees (hundreds of entities) and beyond.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/world.h"

namespace {

// Times single operations on an ecs::World without an app or a schedule: spawning, inserting,
// walking a query, despawning and running one system. Each benchmark builds its own world. Where
// an iteration needs entities put back or spawned again first, the timer is paused for it. The
// rates count the entities spawned, n or 500 per iteration, whether or not a filter lets them
// through.
struct Position {
  int x = 0;
  int y = 0;
};
struct Bounds {
  int width = 0;
  int height = 0;
};
struct Window {};
struct Unmanaged {};
struct Focused {};

void BM_Spawn(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A new world each iteration keeps the entity count at n; its construction and destruction
    // fall inside the timed part.
    ecs::World world;
    for (std::size_t i = 0; i < n; ++i) world.spawn(Position{}, Bounds{});
    benchmark::DoNotOptimize(world.entity_count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Spawn)->Arg(1000)->Arg(10000);

void BM_Insert(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ecs::World world;
  std::vector<ecs::Entity> entities;
  for (std::size_t i = 0; i < n; ++i) entities.push_back(world.spawn(Position{}));
  for (auto _ : state) {
    for (ecs::Entity e : entities) world.insert(e, Bounds{1, 1});
    state.PauseTiming();
    // Without this undo, the second iteration would overwrite Bounds that are already there
    // instead of adding the component.
    for (ecs::Entity e : entities) world.remove<Bounds>(e);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Insert)->Arg(1000)->Arg(10000);

void BM_Query(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ecs::World world;
  for (std::size_t i = 0; i < n; ++i) world.spawn(Position{static_cast<int>(i), 0}, Bounds{1, 1});
  // Built once and reused, so the loop times walking the matches, not making the query.
  auto query = world.query<const Position&, const Bounds&>();
  for (auto _ : state) {
    long sum = 0;
    for (auto [p, b] : query) sum += p.x + b.width;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Query)->Arg(1000)->Arg(10000);

void BM_Despawn(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ecs::World world;
    std::vector<ecs::Entity> entities;
    for (std::size_t i = 0; i < n; ++i) entities.push_back(world.spawn(Position{}, Bounds{}));
    state.ResumeTiming();
    for (ecs::Entity e : entities) world.despawn(e);
    state.PauseTiming();
    entities.clear();
    // The timer must run again at the end of the body, as the next iteration starts by pausing it.
    // The emptied world is destroyed after this line, so that part is timed.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Despawn)->Arg(1000)->Arg(10000);

// One query over 500 windows with two filters: the shape of a layout pass.
void BM_QueryTwoFilters500(benchmark::State& state) {
  ecs::World world;
  for (int i = 0; i < 500; ++i) {
    ecs::Entity e = world.spawn(Position{i, 0}, Bounds{100, 100}, Window{});
    // Every seventh window is Unmanaged, 72 in all, and 10 are Focused; 0 and 350 are both. The
    // query does not ask about Focused, so it matches 500 - 72 = 428 windows, with and without
    // that marker.
    if (i % 7 == 0) world.insert(e, Unmanaged{});
    if (i % 50 == 0) world.insert(e, Focused{});
  }
  auto query = world.query<ecs::Entity, const Position&, ecs::With<Window>, ecs::Without<Unmanaged>>();
  for (auto _ : state) {
    long sum = 0;
    for (auto [e, p] : query) sum += p.x + static_cast<long>(e.index);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_QueryTwoFilters500);

// The same through a system run (tick, validation, fetch) with a Changed filter.
void BM_SystemChangedFilter500(benchmark::State& state) {
  ecs::World world;
  for (int i = 0; i < 500; ++i) world.spawn(Position{i, 0}, Window{});
  long sum = 0;
  // One system serves all iterations, so it can tell what changed since its last run. Nothing
  // writes a Position after the spawns, so from the second run on the filter turns away all 500,
  // and that check is what the loop times. The lambda holds `sum` by reference, so `sum` must
  // outlive the system.
  auto system = ecs::make_system([&](ecs::Query<const Position&, ecs::With<Window>, ecs::Changed<Position>> q) {
    for (const Position& p : q) sum += p.x;
  });
  for (auto _ : state) {
    system->run(world);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_SystemChangedFilter500);

}  // namespace
