// One idle frame of the daemon's app after start-up on the default desktop, its windows tiled
// (goal for the whole schedule: under 20 µs). The pump's idle wait passes on the virtual clock
// and costs no real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>

#include "daemon_app.h"
#include "log/log.h"
#include "src/ecs/app.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "sys/sim/control.h"

namespace {

using namespace lumvik;

void BM_IdleFrame(benchmark::State& state) {
  logging::set_filter(*logging::Filter::parse("off"));
  sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_auto);
  bench::DaemonApp daemon(true);
  ecs::App* app = daemon.app();
  if (app == nullptr) {
    state.SkipWithError(daemon.error().c_str());
    return;
  }
  for (int i = 0; i < 50; ++i) run_frame(*app);  // past start-up: the idle wait is at its cap
  std::size_t tiled = 0;
  for (const LayoutStrip& strip : app->world().query<const LayoutStrip&>()) tiled += strip.all_windows().size();
  if (app->world().has_resource<Initializing>() || tiled == 0) {
    state.SkipWithError("start-up did not end with tiled windows");  // the loop below is then skipped
  }
  state.counters["tiled"] = static_cast<double>(tiled);
  for (auto _ : state) benchmark::DoNotOptimize(run_frame(*app));
  // The resident memory of the whole process (the daemon on the default desktop, the
  // simulated desktop and the benchmark itself), in MB.
  long pages = 0;
  long resident = 0;
  if (std::ifstream statm("/proc/self/statm"); statm >> pages >> resident) {
    state.counters["rss_mb"] = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
  }
}
BENCHMARK(BM_IdleFrame);

}  // namespace
