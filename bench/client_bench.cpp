// `lumvik query active` against an idle daemon, process start included, as a script calls it;
// beside it the two shares of that time: the daemon's answer to the same query sent from this
// process, and the start of the executable alone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "src/cli.h"
#include "src/client.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// A daemon on its own home and service name, answering once started; gone with the object.
class BenchDaemon {
 public:
  explicit BenchDaemon(benchmark::State& state)
      : home_(fs::temp_directory_path() / fmt::format("lumvik-client-bench-{}", ::getpid())),
        env_{{"HOME", home_.string()},
             {"XDG_CONFIG_HOME", (home_ / ".config").string()},
             {"XDG_STATE_HOME", (home_ / "state").string()},
             {"XDG_RUNTIME_DIR", (home_ / "run").string()},
             {"LUMVIK_MACH_SERVICE", fmt::format("lumvik-client-bench-{}", ::getpid())},
             {"LUMVIK_SIM_SCENARIO", std::nullopt},
             {"LUMVIK_LOG", "warn"}} {
    fs::create_directories(home_ / "run");
    daemon_.emplace(LUMVIK_EXECUTABLE, std::vector<std::string>{}, env_);
    // Ready once it answers.
    bool ready = false;
    for (int attempt = 0; attempt < 2000 && !ready; ++attempt) {
      ready = lumvik::test::run_process(LUMVIK_EXECUTABLE, {"query", "active"}, env_).status == 0;
    }
    if (!ready) state.SkipWithError("the daemon did not answer");
  }
  ~BenchDaemon() {
    daemon_.reset();
    fs::remove_all(home_);
  }
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;

  const lumvik::test::Environment& env() const { return env_; }

 private:
  fs::path home_;
  lumvik::test::Environment env_;
  std::optional<lumvik::test::ChildProcess> daemon_;
};

void BM_QueryActive(benchmark::State& state) {
  BenchDaemon daemon(state);
  for (auto _ : state) {
    const auto run = lumvik::test::run_process(LUMVIK_EXECUTABLE, {"query", "active"}, daemon.env());
    benchmark::DoNotOptimize(run.out.size());
    if (run.status != 0) state.SkipWithError("the query failed");
  }
}
BENCHMARK(BM_QueryActive)->Unit(benchmark::kMillisecond);

// The daemon's share: the client's own request and answer, from this process.
void BM_QueryActiveWithoutProcessStart(benchmark::State& state) {
  BenchDaemon daemon(state);
  for (const auto& [name, value] : daemon.env()) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
  const std::vector<std::string> args{"lumvik", "query", "active"};
  auto parsed = lumvik::cli::parse_command_line(args);
  auto request = parsed && parsed->subcommand ? lumvik::client::client_request(*parsed->subcommand) : std::nullopt;
  if (!request || !*request) {
    state.SkipWithError("no client request");
    return;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    if (!lumvik::client::run_client_command(**request, sink)) state.SkipWithError("the query failed");
  }
  std::fclose(sink);
}
BENCHMARK(BM_QueryActiveWithoutProcessStart)->Unit(benchmark::kMillisecond);

// The other share: the executable starting and ending without contacting anyone.
void BM_ProcessStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto run = lumvik::test::run_process(LUMVIK_EXECUTABLE, {"--version"}, {});
    if (run.status != 0) state.SkipWithError("--version failed");
  }
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond);

}  // namespace
