// Cost of an overview opening before its first frame: the grid read from the world and the
// panels built at progress 0, on 3 displays of 1920 x 1080, each with 3 rows of 10 windows
// (90 windows of one application, known to the window server). Every iteration starts from a
// fresh overview state (no cached pictures or icons, no previous panels), made outside the
// timing (the simulator's call record is cleared there too). With previews on, the captures run on an inline pool, so
// the build also takes and lands all 90 snapshots; with previews off it builds the layers alone.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ecs/ecs.h"
#include "ecs/task_pool.h"
#include "log/log.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/overview/grid_world.h"
#include "src/overview/inventory.h"
#include "src/overview/panels.h"
#include "src/overview/view.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

constexpr int kDisplays = 3;
constexpr int kRows = 3;
constexpr int kWindowsPerRow = 10;
constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;
constexpr std::int32_t kMenuBar = 25;
constexpr std::int32_t kColumn = 600;

// Titles are the join between the simulated desktop and the world: the scenario names its windows
// with this function and the fixture looks up their ids by the same text. Each display, row and
// column triple gives a distinct title, such as d0r0w2.
std::string window_title(int display, int row, int column) { return fmt::format("d{}r{}w{}", display, row, column); }

struct OverviewBuildFixture {
  ecs::World world;
  std::pair<EventSender, EventReceiver> channel = make_event_channel();
  WindowInventory inventory;
  OverviewWindowInfoMap info;

  OverviewBuildFixture() {
    logging::set_filter(*logging::Filter::parse("off"));
    sys::run_test_resets();
    // The scenario has to be in place before the pid and window ids below are read from it.
    sys::sim::reset(scenario(), sys::sim::ClockMode::virtual_manual);
    const std::int32_t pid = *sys::sim::pid_of("Editor");
    std::map<std::string, WindowId> ids;
    for (const sys::CGWindowID id : sys::sim::windows_of(pid)) {
      ids[sys::sim::window(id)->title] = static_cast<WindowId>(id);
    }

    world.insert_resource(*config::Config::default_config());
    auto manager = fakes::FakeWindowManager::make();
    // Taken before the facade moves into the world, so that the current spaces can still be filled
    // in below.
    auto wm = manager->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(manager)});
    for (int d = 0; d < kDisplays; ++d) {
      const std::int32_t x = d * kWidth;
      manager::Display display;
      display.id = static_cast<DisplayId>(d + 1);
      display.bounds = {{x, 0}, {x + kWidth, kHeight}};
      display.menubar_height = kMenuBar;
      const ecs::Entity display_entity = world.spawn(display);
      // The three rows of a display share one space id (10, 20 or 30) and differ only in
      // virtual_index.
      const std::uint64_t space = 10 * static_cast<std::uint64_t>(d + 1);
      wm->current_spaces[display.id] = space;
      for (int r = 0; r < kRows; ++r) {
        LayoutStrip strip;
        strip.id = space;
        strip.virtual_index = static_cast<std::uint32_t>(r);
        for (int c = 0; c < kWindowsPerRow; ++c) {
          // A title missing from the scenario throws here, so the two descriptions of the desktop
          // cannot drift apart unnoticed.
          const WindowId id = ids.at(window_title(d, r, c));
          // Position is in desktop coordinates, while LayoutPosition below counts from the start
          // of the strip: column 2 on display 1 is at x 1920 + 1200 = 3120, with a layout x of
          // 1200.
          const Position at{x + c * kColumn, kMenuBar};
          const Bounds size{kColumn, kHeight - kMenuBar};
          const ecs::Entity window = world.spawn(
              Window{fakes::FakeWindow::make(id, IRect::from_origin_size({at.x, at.y}, size.width, size.height))}, at,
              size, LayoutPosition{c * kColumn, 0});
          strip.columns.push_back(Column::single(window));
          info[id] = {window_title(d, r, c), pid};
          if (d == 0 && r == 0 && c == 2) world.insert(window, FocusedMarker{});
        }
        const ecs::Entity strip_entity =
            world.spawn(std::move(strip), Position{x, kMenuBar}, ecs::ChildOf{display_entity});
        // Every display has its first row selected, but only the one on display 0 is the active
        // workspace.
        if (r == 0) world.insert(strip_entity, SelectedVirtualMarker{});
        if (d == 0 && r == 0) world.insert(strip_entity, ActiveWorkspaceMarker{});
      }
    }
    // Read once, after the reset, and shared by all iterations, so this query is not part of the
    // measured time.
    inventory = read_window_inventory();
  }

  static sys::sim::Scenario scenario() {
    namespace sim = sys::sim;
    sim::Scenario s;
    sim::AppSpec app;
    app.name = "Editor";
    for (int d = 0; d < kDisplays; ++d) {
      sim::DisplaySpec display;
      display.bounds = {{static_cast<double>(d * kWidth), 0}, {kWidth, kHeight}};
      display.menubar_height = kMenuBar;
      display.dock = sim::DockSide::hidden;
      s.displays.push_back(display);
      for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kWindowsPerRow; ++c) {
          sim::WindowSpec w = sim::standard_window(
              window_title(d, r, c),
              {{static_cast<double>(d * kWidth + c * kColumn), kMenuBar}, {kColumn, kHeight - kMenuBar}});
          // Set explicitly because ten columns of 600 overrun a display 1920 wide: column 4 of
          // display 0 starts at x 2400, within the bounds of display 1.
          w.display = static_cast<std::size_t>(d);
          app.windows.push_back(std::move(w));
        }
      }
    }
    s.apps = {app};
    return s;
  }

  std::vector<OverviewDisplay> grid() {
    std::vector<OverviewDisplay> out;
    world.run_system_once([&](OverviewGridParams params) { out = build_overview_displays(params, &inventory, {}); });
    return out;
  }
};

void BM_OverviewGridAndPanelBuild(benchmark::State& state) {
  const bool previews = state.range(0) != 0;
  OverviewBuildFixture fixture;
  const ecs::AsyncComputeTaskPool inline_pool(0);
  std::optional<OverviewViewState> view;
  std::optional<sys::objc::AutoreleasePool> pool;
  std::size_t panels = 0;
  std::size_t thumbnails = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The old view goes before the pool that was current while it was built, and the journal is
    // cleared after both, so calls made by the teardown are dropped too. The new pool must exist
    // before the new view.
    view.reset();
    pool.reset();
    sys::sim::clear_journal();  // the simulator's call record would otherwise fill up
    pool.emplace();
    view.emplace(fixture.channel.first);
    view->previews = previews;
    state.ResumeTiming();

    // The grid lives until the end of the loop body, after timing resumes, so its destruction is
    // measured as well.
    const std::vector<OverviewDisplay> grid = fixture.grid();
    build_overview_panels(*view, grid, fixture.inventory, fixture.info, 0.0, inline_pool);

    state.PauseTiming();
    panels = 0;
    thumbnails = 0;
    for (const auto& panel : view->panels) {
      if (!panel) continue;
      ++panels;
      thumbnails += panel->thumbnails.size();
    }
    state.ResumeTiming();
  }
  // Left to scope exit, the pool would be destroyed first, being declared after the view; the
  // explicit resets keep the order used in the loop.
  view.reset();
  pool.reset();
  // Checks the last iteration's counts, 3 panels and 90 thumbnails, with previews on or off, so a
  // build that produced too little is reported as an error instead of a fast time.
  if (panels != kDisplays || thumbnails != kDisplays * kRows * kWindowsPerRow) {
    state.SkipWithError(fmt::format("built {} panels with {} thumbnails", panels, thumbnails).c_str());
  }
}
BENCHMARK(BM_OverviewGridAndPanelBuild)->ArgName("previews")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
