// Cost of one frame of the swipe systems and the scroll physics chain on the active strip of 50
// windows in 20 columns (ten stacks of four, ten single windows): a strip coasting after the
// fingers left (every system of the chain works, snapping on), and a strip under a moving finger.
#include <benchmark/benchmark.h>

#include <vector>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/ecs/scroll.h"
#include "src/ecs/sets.h"
#include "src/manager/display.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace lumvik;

constexpr ecs::Duration kFrame = ecs::Duration::nanos(16'666'667);

struct ScrollFixture {
  ecs::App app;
  ecs::Entity strip;

  ScrollFixture() {
    auto inner = config::InnerConfig::parse_config_with_virtual_keys(
        "[options]\nauto_center = true\n[swipe.gesture]\nfingers_count = 3\n", config::generate_virtual_keymap);
    app.insert_resource(config::Config(std::move(*inner)));
    app.insert_resource(WindowManagerHandle{fakes::FakeWindowManager::make()});
    app.insert_resource(ecs::Time{});
    app.insert_resource(MissionControlActive{false});
    app.add_message<Event>();
    app.add_message<InputEvent>();
    app.configure_sets(ecs::PreUpdate, ecs::chain(DispatchSet::Demux, DispatchSet::Dispatch));
    app.configure_sets(ecs::Update, ecs::chain(UpdateSet::Input, UpdateSet::Events));
    add_scroll_systems(app);
    ecs::World& world = app.world();
    manager::Display display;
    display.id = 1;
    display.bounds = IRect{{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    const ecs::Entity display_entity = world.spawn(display, ActiveDisplayMarker{}, DockPosition{DockPosition::Hidden{}});
    LayoutStrip layout;
    layout.id = 1;
    std::int32_t x = 0;
    for (int c = 0; c < 20; ++c) {
      const int rows = c % 2 == 0 ? 4 : 1;
      std::vector<StackCell> cells;
      for (int r = 0; r < rows; ++r) {
        const ecs::Entity window =
            world.spawn(LayoutPosition{x, r * 260}, Position{x, 25 + r * 260}, Bounds{700, 260});
        cells.push_back(StackCell::window(window));
      }
      layout.columns.push_back(rows == 1 ? Column::single(cells[0].first_window().value()) : Column::stack(cells));
      x += 700;
    }
    strip = world.spawn(std::move(layout), Position{-1000, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
  }

  void frame() {
    app.world().resource_mut<ecs::Time>().advance_by(kFrame);
    app.update();
  }
};

void BM_ScrollChainCoasting(benchmark::State& state) {
  ScrollFixture fixture;
  ecs::World& world = fixture.app.world();
  for (auto _ : state) {
    // Coasting at half a trackpad width a second from the same place, far from its end.
    world.insert(fixture.strip, Scrolling{std::nullopt, world.resource<ecs::Time>().elapsed(), 0.5, -1000.0, false, true});
    fixture.frame();
  }
  const Scrolling* scrolling = world.get<Scrolling>(fixture.strip);
  if (scrolling == nullptr || !scrolling->bounds) state.SkipWithError("the chain did not run");
}
BENCHMARK(BM_ScrollChainCoasting);

void BM_ScrollChainSwiping(benchmark::State& state) {
  ScrollFixture fixture;
  ecs::World& world = fixture.app.world();
  double delta = 0.01;
  for (auto _ : state) {
    delta = -delta;  // back and forth under the finger
    world.write_message(InputEvent{Event{Event::Swipe{delta, 3, 0.3, 0.016}}});
    fixture.frame();
  }
  const Scrolling* scrolling = world.get<Scrolling>(fixture.strip);
  if (scrolling == nullptr || !scrolling->touching) state.SkipWithError("the swipe did not reach the strip");
}
BENCHMARK(BM_ScrollChainSwiping);

}  // namespace
