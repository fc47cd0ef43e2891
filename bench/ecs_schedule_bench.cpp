// Whole frames of an app shaped like the daemon's: 150 systems in chained sets, 500
// entities. The idle frame (every condition false) is what the daemon pays whenever the
// desktop moves.
#include <benchmark/benchmark.h>

#include "ecs/ecs.h"

namespace {

// Times app.update() on an app filled with small systems, once with nothing to do and once with
// work waiting. make_app puts the systems behind run conditions on the Busy resource, on queued
// messages, on a timer or on an added component, and both benchmarks start from it. After three
// untimed updates, each iteration moves the manual clock by 16 ms and runs one update.
// BM_BusyFrame has Busy switched on from the start, and writes ten messages and touches Busy in
// every iteration.
enum class Phase : std::uint8_t { Input, Events, Spawn, Focus, Workspace, Layout, Housekeeping };

struct Position {
  int x = 0;
  int y = 0;
};
struct Bounds {
  int width = 0;
  int height = 0;
};
struct Window {};
struct Unmanaged {};
struct Marker {};
struct Busy {
  bool on = false;
};
struct Event {
  int kind = 0;
};
// Sums from layout_like and reader_like land here, so their loops have a result that outlives
// them.
struct Seen {
  long value = 0;
};

bool busy(ecs::Res<Busy> b) { return b->on; }

void layout_like(ecs::Query<ecs::Entity, const Position&, ecs::Changed<Position>, ecs::With<Window>> moved,
                 ecs::ResMut<Seen> seen) {
  for (auto [e, p] : moved) seen->value += p.x + static_cast<long>(e.index);
}
void writer_like(ecs::Query<Position&, ecs::With<Window>, ecs::Without<Unmanaged>> windows) {
  for (ecs::Mut<Position> p : windows) p->x += 1;
}
void reader_like(ecs::MessageReader<Event> events, ecs::ResMut<Seen> seen) {
  for (const Event& e : events.read()) seen->value += e.kind;
}
void marker_like(ecs::Query<ecs::Entity, ecs::With<Marker>> marked, ecs::Commands cmd) {
  for (ecs::Entity e : marked) cmd.entity(e).remove<Marker>();
}

// The app gets its own copy of the clock while the benchmarks advance theirs, so this relies on
// copies of a ManualClock sharing one time.
ecs::App make_app(ecs::ManualClock clock) {
  ecs::App app;
  app.insert_resource(ecs::TimeSource(clock));
  app.add_plugins(ecs::TimePlugin{}, ecs::FrameCountPlugin{});
  app.add_message<Event>();
  app.init_resource<Busy>();
  app.init_resource<Seen>();
  app.configure_sets(ecs::Update, ecs::chain(Phase::Input, Phase::Events, Phase::Spawn, Phase::Focus, Phase::Workspace,
                                             Phase::Layout, Phase::Housekeeping));
  for (int i = 0; i < 500; ++i) {
    ecs::Entity e = app.world().spawn(Position{i, 0}, Bounds{100, 100}, Window{});
    // Marks 56 of the 500 (i = 0, 9, up to 495), which leaves writer_like 444 windows.
    if (i % 9 == 0) app.world().insert(e, Unmanaged{});
  }
  // 150 systems with the kinds of conditions the daemon uses, all false when idle.
  constexpr Phase kPhases[] = {Phase::Input,     Phase::Events, Phase::Spawn,       Phase::Focus,
                               Phase::Workspace, Phase::Layout, Phase::Housekeeping};
  // 5 and 7 share no factor, so a kind that takes a phase spreads over all of them: i = 0 and i =
  // 5 are both layout_like, in Input and in Layout. Each kind comes 30 times, and as the default
  // case chains two systems, the 150 rounds add 180 systems.
  for (int i = 0; i < 150; ++i) {
    Phase phase = kPhases[i % 7];
    switch (i % 5) {
      case 0:
        app.add_systems(ecs::Update, ecs::Configs(ecs::sys<layout_like>).run_if(ecs::sys<busy>).in_set(phase));
        break;
      case 1:
        app.add_systems(ecs::Update,
                        ecs::Configs(ecs::sys<reader_like>).run_if(ecs::on_message<Event>()).in_set(phase));
        break;
      case 2:
        // Both conditions must hold. An hour at 16 ms a frame is 225,000 frames, so even with Busy
        // on this system seldom runs.
        app.add_systems(ecs::Update, ecs::Configs(ecs::sys<writer_like>)
                                         .run_if(ecs::sys<busy>)
                                         .run_if(ecs::on_timer(ecs::Duration::seconds(3600)))
                                         .in_set(phase));
        break;
      case 3:
        // These run in PostUpdate, outside the phase sets. No entity here is given a Marker, so
        // they cost their condition alone, in the busy frame too.
        app.add_systems(ecs::PostUpdate,
                        ecs::Configs(ecs::sys<marker_like>).run_if(ecs::any_component_added<Marker>()));
        break;
      default:
        app.add_systems(ecs::Update, ecs::chain(ecs::sys<layout_like>, ecs::sys<reader_like>)
                                         .run_if(ecs::resource_exists_and_changed<Busy>())
                                         .in_set(phase));
        break;
    }
  }
  return app;
}

void BM_IdleFrame(benchmark::State& state) {
  ecs::ManualClock clock;
  ecs::App app = make_app(clock);
  for (int i = 0; i < 3; ++i) app.update();  // past the first-run "everything is new"
  for (auto _ : state) {
    clock.advance(ecs::Duration::millis(16));
    app.update();
  }
}
BENCHMARK(BM_IdleFrame);

void BM_BusyFrame(benchmark::State& state) {
  ecs::ManualClock clock;
  ecs::App app = make_app(clock);
  app.world().resource_mut<Busy>().on = true;
  for (int i = 0; i < 3; ++i) app.update();
  for (auto _ : state) {
    clock.advance(ecs::Duration::millis(16));
    // The kinds are 0 to 9, so a reader_like that takes in all ten adds 45 to Seen.
    for (int i = 0; i < 10; ++i) app.world().write_message(Event{i});
    app.world().resource_mut<Busy>();  // marks it changed
    app.update();
  }
}
BENCHMARK(BM_BusyFrame);

}  // namespace
