// The session snapshot of 150 windows on one display (singles, stacks and tab groups over
// three rows): built and written as text, and built and saved durably to state.json.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/state_snapshot.h"
#include "src/persist/state_file.h"
#include "src/persist/state_json.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {

// Times the session snapshot over one prepared world, first turned into text in memory and then
// saved to a file through save_state. Each iteration gathers the snapshot afresh in a one-shot
// system, while the world is built before timing starts. The window count should be a multiple of
// 15, because each of the three rows takes a third of the windows in whole groups of five: 150
// gives ten groups a row.
ecs::App snapshot_world(int windows) {
  ecs::App app;
  ecs::World& world = app.world();
  auto fake_app = fakes::FakeApplication::make(501, std::string("com.example.editor"));
  const ecs::Entity application = world.spawn(Application{std::move(fake_app)});
  manager::Display display;
  display.id = 1;
  display.bounds = IRect{{0, 0}, {1920, 1080}};
  display.menubar_height = 25;
  const ecs::Entity display_entity = world.spawn(display);
  world.insert(display_entity, ActiveDisplayMarker{});
  const auto window = [&](int i) {
    auto fake = fakes::FakeWindow::make(i + 1);
    // The title holds double quotes, which JSON must escape, and a dash outside ASCII, so writing
    // it is more than a plain copy.
    fake->state().title = "Document " + std::to_string(i + 1) + " \"draft\" — notes";
    fake->state().identifier = "editor-window-" + std::to_string(i + 1);
    fake->state().pid = 501;
    return world.spawn(Window{std::move(fake)}, ecs::ChildOf{application});
  };
  const int rows = 3;
  for (int row = 0; row < rows; ++row) {
    LayoutStrip strip;
    // The three strips share one id and are told apart by virtual_index, 0 to 2; only row 0 is
    // marked active.
    strip.id = 7;
    strip.virtual_index = static_cast<std::uint32_t>(row);
    // Per row, groups of five windows: two singles, a stack of a window and a tab group of two.
    for (int i = row * windows / rows; i < (row + 1) * windows / rows;) {
      // In the first group windows 1 and 2 stand alone, 3 heads the stack, and 4 and 5 are its
      // tabs: three columns for five windows.
      strip.columns.push_back(Column::single(window(i++)));
      strip.columns.push_back(Column::single(window(i++)));
      const ecs::Entity head = window(i++);
      const ecs::Entity a = window(i++);
      const ecs::Entity b = window(i++);
      strip.columns.push_back(Column::stack({StackCell::window(head), StackCell::tab_group({a, b})}));
      strip.tabbed_stacks.emplace(head, b);
    }
    const ecs::Entity strip_entity = world.spawn(std::move(strip), ecs::ChildOf{display_entity});
    if (row == 0) world.insert(strip_entity, ActiveWorkspaceMarker{});
  }
  return app;
}

void BM_BuildStateSnapshotText(benchmark::State& state) {
  ecs::App app = snapshot_world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    app.world().run_system_once([&](SnapshotParams params) {
      std::string text = persist::lumvik_state_text(build_state_snapshot(params));
      benchmark::DoNotOptimize(text);
    });
  }
}

void BM_BuildAndSaveStateSnapshot(benchmark::State& state) {
  ecs::App app = snapshot_world(static_cast<int>(state.range(0)));
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  StateFile file{dir / "lumvik" / "state.json"};
  for (auto _ : state) {
    app.world().run_system_once([&](SnapshotParams params) {
      if (!persist::save_state(build_state_snapshot(params), file).written) state.SkipWithError("save failed");
    });
  }
  // This is the size left by the last save, and it has to be read before the directory is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file.path));
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_BuildStateSnapshotText)->Arg(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildAndSaveStateSnapshot)->Arg(150)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumvik
