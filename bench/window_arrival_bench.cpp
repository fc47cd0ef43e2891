// Windows arriving in the model, over the tests' in-memory platform: the start-up census of
// 200 windows of 20 applications, and one request of 50 new windows spawned and placed into a
// strip of 20 columns.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/config/config.h"
#include "src/config/inner_config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/ecs/systems/discovery.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/triggers.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {

// Times windows entering the model in two ways: finish_setup placing windows that are already
// spawned, and a spawn request followed by apply_window_positions. The timed work fills the strip,
// so each iteration builds a fresh desktop with the clock paused. Afterwards the strip's column
// count is checked and everything is torn down, again with the clock paused. This constant is both
// the strip's id and the key of the fake window server's listing, which ties the two together.
constexpr std::uint64_t kSpace = 100;

// The world sits on the heap, so its address stays the same when a Desktop is moved. The wm
// pointer keeps the fake window manager's state within reach after the facade itself has gone into
// the world.
struct Desktop {
  std::unique_ptr<ecs::World> world = std::make_unique<ecs::World>();
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  ecs::Entity strip;
};

// One 1920 x 1080 display with its active strip, no window yet.
Desktop empty_desktop() {
  logging::set_filter(*logging::Filter::parse("off"));
  Desktop d;
  ecs::World& world = *d.world;
  auto facade = fakes::FakeWindowManager::make();
  // The state has to be taken before the next line moves the facade away.
  d.wm = facade->shared_state();
  world.insert_resource(WindowManagerHandle{std::move(facade)});
  world.insert_resource(config::Config(*config::InnerConfig::parse_config_with_virtual_keys("")));
  world.add_messages<Event>();
  manager::Display display;
  display.id = 1;
  display.bounds = IRect{{0, 0}, {1920, 1080}};
  display.menubar_height = 25;
  const ecs::Entity display_entity = world.spawn(display, ActiveDisplayMarker{});
  LayoutStrip strip;
  strip.id = kSpace;
  d.strip = world.spawn(std::move(strip), Position{0, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
  return d;
}

ecs::Entity spawn_application(Desktop& d, std::int32_t pid) {
  auto state = std::make_shared<fakes::FakeApplicationState>();
  state->pid = pid;
  // The window manager's table and the spawned application share this one state object, so a
  // change to it shows in both.
  d.wm->applications[pid] = state;
  return d.world->spawn(Application{std::make_unique<fakes::FakeApplication>(state)});
}

std::unique_ptr<manager::WindowApi> window_of(WindowId id, std::int32_t pid) {
  auto window = fakes::FakeWindow::make(id, IRect{{100, 100}, {700, 900}});
  // Windows in a spawn request are handed over without a parent entity, so this pid is what names
  // their application.
  window->state().pid = pid;
  return window;
}

// ---- the census --------------------------------------------------------------------------

// 20 applications of 10 windows each, spawned during start-up, the strip still empty; the
// window server lists them interleaved.
Desktop census_desktop() {
  Desktop d = empty_desktop();
  ecs::World& world = *d.world;
  world.insert_resource(Initializing{});
  std::vector<WindowId>& listed = d.wm->space_windows[kSpace];
  for (std::int32_t app = 0; app < 20; ++app) {
    const ecs::Entity application = spawn_application(d, 100 + app);
    for (std::int32_t i = 0; i < 10; ++i) {
      // Application 0 gets ids 1, 21, up to 181 and application 19 gets 20, 40, up to 200, so 1 to
      // 200 are each used once and neighbouring ids belong to different applications.
      const WindowId id = 1 + app + 20 * i;
      world.spawn(Window{window_of(id, 100 + app)}, Position{100, 100}, Bounds{700, 900}, ecs::ChildOf{application});
    }
  }
  for (WindowId id = 1; id <= 200; ++id) listed.push_back(id);
  return d;
}

void BM_Census200Windows20Applications(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Desktop d = census_desktop();
    // Making the system is not timed, but its first run on the new world is.
    auto census = ecs::make_system(ecs::sys<finish_setup>);
    state.ResumeTiming();
    census->run(*d.world);
    state.PauseTiming();
    if (d.world->get<LayoutStrip>(d.strip)->columns.size() != 200) state.SkipWithError("the census placed too few");
    // The system goes before the world it ran on, and both go while the clock is paused, so
    // teardown stays out of the figure.
    census.reset();
    d.world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Census200Windows20Applications)->Unit(benchmark::kMicrosecond);

// ---- one request of 50 new windows -------------------------------------------------------

struct SpawnDesktop {
  // Members are destroyed in reverse order, so with the desktop declared first the placement
  // system is gone before its world.
  Desktop desktop;
  std::unique_ptr<ecs::System> placement;
};

// One application with 20 tiled windows, the last one focused; the spawn observer in place.
SpawnDesktop spawn_desktop() {
  SpawnDesktop s{empty_desktop(), ecs::make_system(ecs::sys<apply_window_positions>)};
  Desktop& d = s.desktop;
  ecs::World& world = *d.world;
  world.add_observer(ecs::sys<spawn_window_trigger>);
  const ecs::Entity application = spawn_application(d, 7);
  std::vector<WindowId>& listed = d.wm->space_windows[kSpace];
  std::vector<ecs::Entity> tiled;
  for (WindowId id = 1; id <= 20; ++id) {
    tiled.push_back(world.spawn(Window{window_of(id, 7)}, Position{100, 100}, Bounds{700, 900},
                                ecs::ChildOf{application}));
    world.get_mut<LayoutStrip>(d.strip)->append(tiled.back());
    listed.push_back(id);
  }
  world.insert(tiled.back(), FocusedMarker{});
  // The same system object is timed later, so the measured run is its second and the 20 older
  // windows are behind it.
  s.placement->run(world);  // the 20 are held already: nothing moves
  // These ids must match those the benchmark requests, and they start at 1000 to stay clear of the
  // tiled windows' 1 to 20.
  for (WindowId id = 1000; id < 1050; ++id) listed.push_back(id);
  return s;
}

void BM_SpawnRequest50WindowsInto20Columns(benchmark::State& state) {
  constexpr int kNew = 50;
  for (auto _ : state) {
    state.PauseTiming();
    SpawnDesktop s = spawn_desktop();
    std::vector<std::unique_ptr<manager::WindowApi>> windows;
    for (WindowId id = 1000; id < 1000 + kNew; ++id) windows.push_back(window_of(id, 7));
    state.ResumeTiming();
    // The request takes ownership of the windows, which is why the vector is filled anew for each
    // iteration. Placement runs after it, and both steps are timed together.
    s.desktop.world->trigger(SpawnWindowRequest{std::move(windows)});
    s.placement->run(*s.desktop.world);
    state.PauseTiming();
    // Each new window must get a column of its own: 20 + 50 = 70.
    if (s.desktop.world->get<LayoutStrip>(s.desktop.strip)->columns.size() != 20 + kNew) {
      state.SkipWithError("the request placed too few");
    }
    s.placement.reset();
    s.desktop.world.reset();
    state.ResumeTiming();
  }
  // Inverting the rate gives time per window: 10 iterations in 5 ms of measured time are 500
  // windows, or 10 microseconds each.
  state.counters["per_window"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kNew,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpawnRequest50WindowsInto20Columns)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumvik
