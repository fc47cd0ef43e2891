// Cost of the command handlers: one frame in which a single window command reaches every
// handler of the Dispatch set (each reads it; the one of its kind acts), and a frame without a
// command. One strip of 50 windows.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/commands/handlers.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/resources.h"
#include "src/ecs/scroll.h"
#include "src/manager/display.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

// Runs whole app updates on a fake platform with one display and one strip, either with a focus
// command waiting or with none. DispatchFixture registers the resources and messages, adds the
// command handlers, spawns the desktop and runs three updates before anything is timed. A
// benchmark writes its command as a message, and the next update handles it. Both benchmarks use
// 50 windows, so the gap between their times is the price of the command itself.
struct DispatchFixture {
  ecs::App app;
  std::vector<ecs::Entity> windows;

  explicit DispatchFixture(int count) {
    app.insert_resource(*config::Config::default_config());
    app.insert_resource(WindowManagerHandle{fakes::FakeWindowManager::make()});
    app.add_message<Event>();
    app.add_message<LayoutOpsProcessed>();
    app.add_message<PageFocusRequest>();
    app.add_message<PageHapticRequest>();
    app.init_resource<PageGestureState>();
    app.init_resource<FocusHistory>();
    // Keeps the focus unique: when one entity gains FocusedMarker, the marker is taken from the
    // others. The new holder has to be skipped, or it would lose the marker it was just given.
    app.add_observer([](ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                        ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands) {
      for (const ecs::Entity other : focused) {
        if (other != trigger.entity()) commands.entity(other).remove<FocusedMarker>();
      }
    });
    commands::add_command_handlers(app);
    ecs::World& world = app.world();
    manager::Display display;
    display.id = 1;
    display.bounds = IRect{{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    const ecs::Entity display_entity = world.spawn(display, ActiveDisplayMarker{});
    LayoutStrip strip;
    strip.id = 1;
    for (int w = 0; w < count; ++w) {
      // The height of 1055 is the display's 1080 less the menu bar's 25. At 600 per window, window
      // 10 starts at x = 6000, far outside the 1920 wide display.
      const ecs::Entity window = world.spawn(Window{fakes::FakeWindow::make(w + 1)}, Position{w * 600, 25},
                                             Bounds{600, 1055}, LayoutPosition{w * 600, 0}, WidthRatio{});
      strip.columns.push_back(Column::single(window));
      windows.push_back(window);
    }
    world.spawn(std::move(strip), Position{0, 25}, ecs::ChildOf{display_entity}, ActiveWorkspaceMarker{},
                SelectedVirtualMarker{});
    // Needs more than 10 windows, and more than 11 for a neighbour on the east side.
    world.insert(windows[10], FocusedMarker{});
    for (int i = 0; i < 3; ++i) app.update();
  }

  // Only queues the message; nothing acts on it until app.update() runs.
  void command(Operation operation) {
    app.world().write_message(Event{Event::Command{Command{Command::Window{std::move(operation)}}}});
  }
  bool focused(ecs::Entity window) { return app.world().has<FocusedMarker>(window); }
};

void BM_OneFocusCommandThroughTheDispatchSet(benchmark::State& state) {
  DispatchFixture fixture(50);
  bool east = true;
  for (auto _ : state) {
    fixture.command(Operation{Operation::Focus{east ? Direction{Direction::East{}} : Direction{Direction::West{}}}});
    fixture.app.update();
    // Alternating asks for the neighbour and then for the way back, so a long run does not head
    // for the end of the strip.
    east = !east;
  }
  if (!fixture.focused(fixture.windows[10]) && !fixture.focused(fixture.windows[11])) {
    state.SkipWithError("the focus command was not handled");
  }
}
BENCHMARK(BM_OneFocusCommandThroughTheDispatchSet)->Unit(benchmark::kMicrosecond);

void BM_FrameWithoutACommand(benchmark::State& state) {
  DispatchFixture fixture(50);
  for (auto _ : state) fixture.app.update();
}
BENCHMARK(BM_FrameWithoutACommand)->Unit(benchmark::kMicrosecond);

}  // namespace
