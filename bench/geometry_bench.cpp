// One frame that animates and commits 50 windows of one application on the simulated desktop:
// every window gets a new target each frame (the default speed lands it at once), so the
// frame eases, moves and resizes all 50. Argument: compute pool threads (1: every call on the
// frame's thread; 4: one task per window).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "ecs/app.h"
#include "editor_desktop.h"
#include "log/log.h"
#include "src/config/config.h"
#include "src/config/read_config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/events.h"
#include "src/ecs/plugins.h"
#include "src/ecs/resources.h"
#include "src/ecs/systems.h"
#include "src/manager/display.h"
#include "src/manager/resolver.h"
#include "src/manager/window_manager.h"
#include "src/manager/windows.h"
#include "src/platform/event_sender.h"
#include "src/platform/pool_threads.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/skylight.h"
#include "sys/sim/control.h"

namespace {

namespace sim = sys::sim;
using namespace lumvik;

constexpr int kWindows = 50;

// The app with the geometry chain, one active display and strip, and the 50 window entities.
// The app and the channel ends its resources send to.
struct GeometryApp {
  std::unique_ptr<ecs::App> app;
  std::optional<EventReceiver> events;
  std::optional<manager::ResolverReceiver> resolver;
};

GeometryApp geometry_app(std::size_t threads, std::vector<ecs::Entity>& windows) {
  auto records = bench::editor_windows(kWindows, false);  // resets the desktop first
  auto app = std::make_unique<ecs::App>();
  app->insert_resource(ecs::TimeSource::from_function(
      [] { return ecs::Duration::nanos(static_cast<std::int64_t>(sys::uptime_nanoseconds())); }));
  ecs::MinimalPlugins minimal;
  minimal.task_pools.compute = ecs::ThreadPolicy{threads, threads, 1.0};
  minimal.task_pools.hooks = platform_thread_hooks();
  app->add_plugins(std::move(minimal));
  app->add_message<Event>();
  auto [sender, receiver] = make_event_channel();
  auto [resolver, resolver_receiver] = manager::resolver_channel();
  app->insert_resource(WindowManagerHandle{
      std::make_unique<manager::WindowManagerOS>(sender, std::move(resolver), sys::SLSMainConnectionID())});
  app->insert_resource(config::Config(config::read_inner_config("").value()));
  app->add_plugins(MouseEventsPlugin{});
  app->add_plugins(FunctionPlugin("register_triggers", register_triggers),
                   FunctionPlugin("register_systems", register_systems));
  app->finish();
  app->cleanup();

  ecs::World& world = app->world();
  manager::Display display;
  display.id = sim::displays().at(0).id;
  display.bounds = IRect::from_origin_size({0, 0}, 3840, 2160);
  const ecs::Entity d = world.spawn(display, ActiveDisplayMarker{});
  LayoutStrip strip;
  for (auto& record : records) {
    const IRect frame = record->frame();
    const ecs::Entity w = world.spawn(Window{std::move(record)}, Position{frame.min.x, frame.min.y},
                                      Bounds{frame.width(), frame.height()}, WidthRatio{});
    strip.columns.push_back(Column::single(w));
    windows.push_back(w);
  }
  world.spawn(std::move(strip), Position{}, ecs::ChildOf{d}, ActiveWorkspaceMarker{});
  app->update();
  return {std::move(app), std::move(receiver), std::move(resolver_receiver)};
}

void BM_AnimateAndCommit50Windows(benchmark::State& state) {
  logging::set_filter(*logging::Filter::parse("off"));
  std::vector<ecs::Entity> windows;
  GeometryApp built = geometry_app(static_cast<std::size_t>(state.range(0)), windows);
  auto& app = built.app;
  std::int32_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step = step == 0 ? 40 : 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const auto x = static_cast<std::int32_t>(10 * i);
      app->world().insert(windows[i], RepositionMarker{x, 50 + step}, ResizeMarker{400 + step, 300});
    }
    sim::advance(std::chrono::nanoseconds(16'666'667));
    sim::clear_journal();  // the simulator's call record would grow without bound
    state.ResumeTiming();
    sys::objc::AutoreleasePool pool;
    app->update();
  }
  state.counters["per_window"] =
      benchmark::Counter(kWindows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  sys::objc::AutoreleasePool pool;
  app.reset();
}
BENCHMARK(BM_AnimateAndCommit50Windows)->Arg(1)->Arg(4)->UseRealTime();

// The same app and windows in a frame in which nothing moves: the schedule's own cost.
void BM_GeometryFrameNothingMoves(benchmark::State& state) {
  logging::set_filter(*logging::Filter::parse("off"));
  std::vector<ecs::Entity> windows;
  GeometryApp built = geometry_app(static_cast<std::size_t>(state.range(0)), windows);
  for (auto _ : state) {
    state.PauseTiming();
    sim::advance(std::chrono::nanoseconds(16'666'667));
    state.ResumeTiming();
    sys::objc::AutoreleasePool pool;
    built.app->update();
  }
  sys::objc::AutoreleasePool pool;
  built.app.reset();
}
BENCHMARK(BM_GeometryFrameNothingMoves)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
