// A set on a script store of about 1 MiB: the whole store is copied and measured as JSON.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "src/persist/script_state.h"

namespace lumvik {
namespace {

void BM_ScriptSetOnFullStore(benchmark::State& state) {
  ScriptStateStore store;
  for (int i = 0; i < 1000; ++i) {
    store.entries.emplace(fmt::format("key{:04}", i), ScriptValue{ScriptValue::Str{std::string(1000, 'v')}});
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    auto answer = answer_script_state(
        &store, ScriptStateRequest{ScriptStateRequest::Write{
                    ScriptStateWrite{"counter", ScriptValue{ScriptValue::Int{++n}}, Expected{Expected::Anything{}}}}});
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ScriptSetOnFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumvik
