#include <benchmark/benchmark.h>

#include "log/log.h"

// A disabled trace line must cost next to nothing: entity commands emit one each.
static void BM_DisabledTrace(benchmark::State& state) {
  for (auto _ : state) {
    logging::trace("lumvik::ecs::layout", "value {}", 42);
  }
}
BENCHMARK(BM_DisabledTrace);

static void BM_DisabledSpan(benchmark::State& state) {
  for (auto _ : state) {
    logging::Span span(logging::Level::trace, "lumvik::ecs", "focus_entity");
    benchmark::DoNotOptimize(&span);
  }
}
BENCHMARK(BM_DisabledSpan);
