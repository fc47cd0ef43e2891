// A world for the overview's systems on the simulated desktop: one display (the simulator's
// display 1) with two rows of windows, the overview's resources, the real systems kept
// between frames, and the transition completions fed back as events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <typeindex>
#include <vector>

#include "ecs/task_pool.h"
#include "ecs/world.h"
#include "log/log.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/overview/flags.h"
#include "src/overview/refresh.h"
#include "src/overview/schedule.h"
#include "src/overview/system.h"
#include "sys/objc.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/sim/images_control.h"
#include "sys/test_reset.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace lumvik::overview_world {

class SessionWorld : public ::testing::Test {
 protected:
  SessionWorld() : channel(make_event_channel()) {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
    world.insert_resource(test::config_of());
    auto manager = fakes::FakeWindowManager::make();
    wm = manager->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(manager)});
    world.insert_resource(ecs::AsyncComputeTaskPool(0));
    world.insert_resource(MissionControlActive{});
    world.insert_resource(OverviewPhase::Closed);
    world.insert_resource(OverviewSession{});
    world.insert_main_resource(OverviewViewState{channel.first});
    world.add_messages<OverviewEvent>();
    manager::Display d;
    d.id = 1;
    d.bounds = {{0, 0}, {1512, 982}};
    display = world.spawn(d);
    wm->current_spaces[1] = 1;
  }

  // Row 0 (shown, active) holds windows 1 to 3, row 1 (parked) windows 4 and 5; each 500 wide.
  void two_rows() {
    row0 = strip(0, {window(1, 0), window(2, 510), window(3, 1020)}, {0, 37});
    world.insert(row0, ActiveWorkspaceMarker{});
    row1 = strip(1, {window(4, 0), window(5, 510)}, {1502, 972});
    world.insert(row1, PreviousStripPosition{{0, 37}, std::nullopt});
  }
  ecs::Entity window(WindowId id, std::int32_t x, std::int32_t screen_x = 0) {
    const ecs::Entity e =
        world.spawn(Window{fakes::FakeWindow::make(id, IRect::from_origin_size({screen_x + x, 37}, 500, 900))},
                    Position{screen_x + x, 37}, Bounds{500, 900}, LayoutPosition{x, 0}, WidthRatio{0.33});
    windows.push_back(e);
    return e;
  }
  ecs::Entity strip(std::uint32_t row, std::vector<ecs::Entity> members, Position origin) {
    return strip_on(display, 1, row, std::move(members), origin);
  }
  ecs::Entity strip_on(ecs::Entity on, SpaceId space, std::uint32_t row, std::vector<ecs::Entity> members,
                       Position origin) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = row;
    for (ecs::Entity w : members) s.columns.push_back(Column::single(w));
    return world.spawn(std::move(s), origin, ecs::ChildOf{on});
  }

  // One frame of the overview system with these events (after the message rotation).
  void events(std::vector<Event> list) {
    world.update_messages();
    for (Event& e : list) world.write_message(OverviewEvent{std::move(e)});
    system<overview_system>().run(world);
  }
  void event(Event e) { events({std::move(e)}); }
  void command() { event(Event{Event::Command{Command{Command::Overview{}}}}); }
  void upkeep() { system<release_quiet_scrub>().run(world); }

  // Steps the clock, runs the main queue and answers the events the overview sent itself.
  std::vector<Event> after(double seconds) {
    sys::sim::advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9 + 0.5)));
    sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false);
    std::vector<Event> out;
    while (true) {
      auto next = channel.second.try_receive();
      auto* e = std::get_if<Event>(&next);
      if (e == nullptr) break;
      out.push_back(std::move(*e));
    }
    return out;
  }
  // Lets the running transition end and hands its completion to the system.
  void finish_transition() {
    std::vector<Event> done;
    for (Event& e : after(1.0)) {
      if (std::holds_alternative<Event::OverviewTransitionDone>(e.value)) done.push_back(std::move(e));
    }
    ASSERT_FALSE(done.empty()) << "no transition ended";
    events(std::move(done));
  }
  void open_by_command() {
    command();
    ASSERT_EQ(phase(), OverviewPhase::Opening);
    finish_transition();
    ASSERT_EQ(phase(), OverviewPhase::Open);
  }

  void close_by_command() {
    command();
    ASSERT_EQ(phase(), OverviewPhase::Closing);
  }

  template <auto F>
  ecs::System& system() {
    auto& slot = systems_[std::type_index(typeid(std::integral_constant<decltype(F), F>))];
    if (!slot) slot = ecs::make_system(ecs::sys<F>);
    return *slot;
  }

  // The grid as an opening builds it now.
  std::vector<OverviewDisplay> grid() {
    std::vector<OverviewDisplay> out;
    world.run_system_once([&](OverviewGridParams p) { out = build_overview_displays(p, nullptr, {}); });
    return out;
  }
  // choose_close_rows on the session's grid with the world's queries; its commands applied.
  void close_rows(OverviewSession::Open& open, const CloseChoice& choice) {
    world.run_system_once([&](OverviewGridParams p, WindowGeometryQuery geometry, ecs::Commands commands) {
      choose_close_rows(open, nullptr, CloseWorld{p.strips, p.windows, geometry, commands}, choice);
    });
  }

  OverviewPhase phase() { return world.resource<OverviewPhase>(); }
  OverviewSession& session() { return world.resource_mut<OverviewSession>(); }
  OverviewViewState& view() { return *world.get_main_resource_mut<OverviewViewState>(); }
  ProgressMotion::Following* following() {
    auto& s = session();
    return s.open ? std::get_if<ProgressMotion::Following>(&s.open->motion.value) : nullptr;
  }
  bool shown() { return overview_shown.load() != 0; }
  // The overview's DEBUG lines that begin with `prefix`.
  std::size_t logged(std::string_view prefix, logging::Level level = logging::Level::debug) {
    std::size_t n = 0;
    for (const logging::Record& r : log.records(level, "lumvik::overview")) n += r.message.starts_with(prefix) ? 1 : 0;
    return n;
  }
  bool active() { return overview_active.load() != 0; }

  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  ecs::Entity display;
  ecs::Entity row0;
  ecs::Entity row1;
  std::vector<ecs::Entity> windows;
  logging::Capture log;

 private:
  std::map<std::type_index, std::unique_ptr<ecs::System>> systems_;
};

}  // namespace lumvik::overview_world
