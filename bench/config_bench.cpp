#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "src/config/config.h"
#include "src/config/read_config.h"

namespace {

using lumvik::config::Config;
using lumvik::config::InnerConfig;
using lumvik::config::read_inner_config;

// A file with `rules` window rules, one per application, and a few options.
std::string file_with_rules(int rules) {
  std::string text = "[options]\nauto_center = true\nsliver_width = 8\n[padding]\ntop = 10\n";
  for (int i = 0; i < rules; ++i) {
    text += fmt::format(
        "[windows.app{}]\ntitle = \"^(Settings|Preferences) {}\"\nbundle_id = \"com.example.app{}\"\n"
        "floating = true\n",
        i, i, i);
  }
  return text;
}

// Every option getter takes the snapshot: the load must stay cheap from any thread.
void BM_ConfigLoadAndGet(benchmark::State& state) {
  const Config config(*read_inner_config(file_with_rules(10)));
  for (auto _ : state) benchmark::DoNotOptimize(config.sliver_width());
}
BENCHMARK(BM_ConfigLoadAndGet)->ThreadRange(1, 4);

// Matching walks every rule and runs the title pattern only where the identifiers agree.
void BM_FindWindowRules(benchmark::State& state) {
  const Config config(*read_inner_config(file_with_rules(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    auto rules = config.find_window_rules("Preferences 3", "com.example.app3", "AXWindow", "AXStandardWindow");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(BM_FindWindowRules)->Arg(10)->Arg(100);

// A reload parses the whole file again; the time per rule stays the same however many there are.
void BM_ReadConfiguration(benchmark::State& state) {
  const std::string text = file_with_rules(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(read_inner_config(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadConfiguration)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
