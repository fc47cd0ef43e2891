// `lumvik query active` against an idle daemon, process start included, as a script calls it.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

void BM_QueryActive(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / fmt::format("lumvik-client-bench-{}", ::getpid());
  fs::create_directories(home / "run");
  const lumvik::test::Environment env{{"HOME", home.string()},
                                      {"XDG_CONFIG_HOME", (home / ".config").string()},
                                      {"XDG_STATE_HOME", (home / "state").string()},
                                      {"XDG_RUNTIME_DIR", (home / "run").string()},
                                      {"LUMVIK_MACH_SERVICE", fmt::format("lumvik-client-bench-{}", ::getpid())},
                                      {"LUMVIK_SIM_SCENARIO", std::nullopt},
                                      {"LUMVIK_LOG", "warn"}};
  {
    lumvik::test::ChildProcess daemon(LUMVIK_EXECUTABLE, {}, env);
    // Ready once it answers.
    bool ready = false;
    for (int attempt = 0; attempt < 2000 && !ready; ++attempt) {
      ready = lumvik::test::run_process(LUMVIK_EXECUTABLE, {"query", "active"}, env).status == 0;
    }
    if (!ready) state.SkipWithError("the daemon did not answer");
    for (auto _ : state) {
      const auto run = lumvik::test::run_process(LUMVIK_EXECUTABLE, {"query", "active"}, env);
      benchmark::DoNotOptimize(run.out.size());
      if (run.status != 0) state.SkipWithError("the query failed");
    }
  }
  fs::remove_all(home);
}
BENCHMARK(BM_QueryActive)->Unit(benchmark::kMillisecond);

}  // namespace
