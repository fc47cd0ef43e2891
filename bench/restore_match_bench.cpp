// Cost of matching a saved session of 150 windows (three rows of 50: singles, stacks of two,
// tab pairs) against 150 live windows: the candidates gathered, their texts read, every saved
// window resolved and the rows chosen. Once with the windows' ids kept (the daemon restarted),
// once with new ids (the applications relaunched), where every window is found by its texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/restore_match.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

constexpr int kRows = 3;
constexpr int kPerRow = 50;
constexpr std::int32_t kPid = 500;

SavedWindow saved_window(WindowId id, const std::string& bundle) {
  SavedWindow window;
  window.window_id = id;
  window.pid = kPid;
  window.bundle_id = bundle;
  window.title = "Document " + std::to_string(id);
  window.role = "AXWindow";
  window.subrole = "AXStandardWindow";
  return window;
}

// Row 0 of singles, row 1 of stacks of two, row 2 of tab pairs; windows numbered from 1.
LumvikState saved_session() {
  const std::string bundle = "com.example.editor";
  SavedWorkspace workspace{7, 1, 1, {}};
  WindowId next = 1;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    SavedStrip strip{r, {}};
    for (int i = 0; i < kPerRow; i += (r == 0 ? 1 : 2)) {
      if (r == 0) {
        strip.columns.push_back({SavedColumn::Single{saved_window(next++, bundle)}});
      } else if (r == 1) {
        const SavedWindow top = saved_window(next++, bundle);
        const SavedWindow bottom = saved_window(next++, bundle);
        strip.columns.push_back(
            {SavedColumn::Stack{{{SavedStackCell::Single{top}}, {SavedStackCell::Single{bottom}}}, std::nullopt}});
      } else {
        const SavedWindow first = saved_window(next++, bundle);
        strip.columns.push_back({SavedColumn::Tabs{{first, saved_window(next++, bundle)}}});
      }
    }
    workspace.strips.push_back(std::move(strip));
  }
  LumvikState state;
  state.workspaces.push_back(std::move(workspace));
  return state;
}

void match(benchmark::State& bench, bool relaunched) {
  ecs::World world;
  const std::int32_t pid = relaunched ? kPid + 1 : kPid;
  const ecs::Entity application =
      world.spawn(Application{fakes::FakeApplication::make(pid, std::string("com.example.editor"))});
  for (WindowId id = 1; id <= kRows * kPerRow; ++id) {
    auto fake = fakes::FakeWindow::make(relaunched ? id + 1000 : id);
    fake->state().pid = pid;
    fake->state().title = "Document " + std::to_string(id);
    world.spawn(Window{std::move(fake)}, ecs::ChildOf{application});
  }
  const LumvikState state = saved_session();
  std::size_t claimed = 0;
  for (auto _ : bench) {
    world.run_system_once([&](WindowQuery windows, ApplicationQuery applications) {
      RestoreContext context;
      context.index = index_saved_windows(state.workspaces);
      std::vector<RestoreCandidate> candidates = gather_restore_candidates(windows, applications, {});
      read_candidate_texts(candidates, windows, state, context);
      const RestorePlan plan = plan_restore(state, candidates, context);
      claimed = plan.claimed.size();
      benchmark::DoNotOptimize(plan.strips.data());
    });
  }
  if (claimed != static_cast<std::size_t>(kRows * kPerRow)) bench.SkipWithError("not every window matched");
}

void BM_MatchSavedWindowsKeptIds(benchmark::State& bench) { match(bench, false); }
void BM_MatchSavedWindowsRelaunched(benchmark::State& bench) { match(bench, true); }

BENCHMARK(BM_MatchSavedWindowsKeptIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchSavedWindowsRelaunched)->Unit(benchmark::kMicrosecond);

}  // namespace
